/*
 * Chooses where a run's groups and mapping live, and builds the SQL that either choice shares.
 * With the TEMPORARY privilege on the current database they are RelacoesTemporarias, otherwise
 * RelacoesCursor. The base keeps references to the connection, rules and options, so these must
 * outlive it.
 */
#include "app/core/mesclagem/Relacoes.h"

#include "app/core/mesclagem/RelacoesCursor.h"
#include "app/core/mesclagem/RelacoesTemporarias.h"

using regras::OpcoesMesclagem;
using regras::Regras;

namespace mesclagem {

std::unique_ptr<RelacoesTrabalho> RelacoesTrabalho::abre(dados::ConexaoPg& conexao, const Regras& regras, const OpcoesMesclagem& opcoes)
{
    const bool temporarias
        = conexao.executa(QStringLiteral("select has_database_privilege(current_database(), 'TEMPORARY') as temporarias"))
              .booleano(0, QStringLiteral("temporarias"));
    if (temporarias)
        return std::make_unique<RelacoesTemporarias>(conexao, regras, opcoes);
    return std::make_unique<RelacoesCursor>(conexao, regras, opcoes);
}

RelacoesTrabalho::RelacoesTrabalho(dados::ConexaoPg& conexao, const Regras& regras, const OpcoesMesclagem& opcoes, const QString& grupos,
                                   const QString& mapa)
    : c_(conexao), regras_(regras), opcoes_(opcoes), grupos_(grupos), mapa_(mapa)
{}

dados::Comando RelacoesTrabalho::selecaoGrupos() const { return regras_.grupos(opcoes_.codbar); }

dados::Comando RelacoesTrabalho::novosSobreviventes() const
{
    // Rows whose survivor is no longer in mercador are grouped by ordem, and the new survivor is
    // worked out from their duplicates. If group 7 maps 10 and 12 to a deleted 15, it answers one
    // row, (7, 12); a group whose survivor still exists gives none.
    dados::Comando sql(QStringLiteral(R"(select m.ordem, :sobrevivente as novo
  from :mapa m
 where not exists (select 1 from mercador p where p.cod = m.sobrevivente)
 group by m.ordem)"));
    return sql.trecho(QStringLiteral("sobrevivente"), Regras::sobrevivente(QStringLiteral("m.duplicado")))
        .trecho(QStringLiteral("mapa"), mapa_);
}

QString RelacoesTrabalho::mapeamentoDaRodada() const { return regras_.mapeamento(grupos_); }

QSet<qsizetype> RelacoesTrabalho::guardaEnderecos(const QMap<qsizetype, QString>&) { return {}; }

QString RelacoesTrabalho::nosEnderecos(qsizetype, qint64, qint64) const { return {}; }

} // namespace mesclagem
