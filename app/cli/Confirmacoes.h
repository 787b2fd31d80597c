#pragma once

#include "app/cli/LinhaComando.h"
#include "app/core/execucao/Execucao.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The questions before a merge or an undo, on the terminal (none for a simulation or with --sim); `antes` is shown
// first when they are asked. nullopt to go on, else the exit status.
std::optional<int> Confirmacoes(const LinhaComando& linha, const QString& titulo, const QStringList& textos, const QString& antes = {});
// The same, with what is shown first worked out only once the questions are sure to be asked: it may read the store.
std::optional<int> Confirmacoes(const LinhaComando& linha, const QString& titulo, const QStringList& textos,
                                const std::function<QString()>& antes);

// The request of the command line's work for one store.
execucao::Pedido PedidoDe(const LinhaComando& linha, execucao::Trabalho trabalho);
