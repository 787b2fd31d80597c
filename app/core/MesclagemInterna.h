#pragma once

#include "app/core/Mesclagem.h"

#include <QList>
#include <QString>

// Pieces of the merge shared by the per-group and the batched engines.
namespace mesclagem {

struct Grupo {
    QString codbar;
    qint64 qua = 0;
    QString codpad; // null when the column is null or colour is disregarded
    QString codtam;
    qint64 cod = 0; // the survivor: the highest code of the group
};
using Grupos = QList<Grupo>;

Grupos LeGrupos(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes);
QList<qint64> Duplicados(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes, const Grupo& g);
// `sobreviventes` completes "where cod ": "= 20" for one product.
QString AtualizacaoSobrevivente(const OpcoesMesclagem& opcoes, const QString& sobreviventes);
// "Update T / set codmer = N / where codmer <condicao>".
QString Repontamento(const QString& tabela, const QString& novoCodigo, const QString& condicao);
QString LinhaErro(const QString& tabela, const QString& lista);
// Errors of the session or the server (lost connection, lock wait, deadlock, shortage, shutdown) rather than of a
// table: they end the group or batch instead of becoming an "erro:" line.
bool ErroDeAmbiente(const dados::ErroBanco& e);

void MesclaGrupo(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes, const Grupo& g, ObservadorMesclagem& observador,
                 ResumoMesclagem& resumo);
ResumoMesclagem MesclaPorGrupo(dados::ConexaoPg& conexao, const OpcoesMesclagem& opcoes, ObservadorMesclagem& observador);

} // namespace mesclagem
