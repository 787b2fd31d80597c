#pragma once

#include "app/core/dados/Dados.h"

#include <QString>

#include <memory>

namespace dados {

// The suite's installation folder for the current run; set from the path box when a run is confirmed.
extern QString LocalSistema;
// The suite's shared connection. The window's run owns its connection on the run's own thread (a stop cancels it
// there), so nothing in this tool fills it.
extern std::unique_ptr<dados::ConexaoPg> Conexao;

// The number's decimal text, left-filled with the first characters of `mascara` up to the mask's length.
QString CompletaMascara(qint64 numero, const QString& mascara);

} // namespace dados
