#include "app/core/mesclagem/Relacoes.h"

#include "app/core/mesclagem/RelacoesCursor.h"
#include "app/core/mesclagem/RelacoesTemporarias.h"

using regras::OpcoesMesclagem;
using regras::Regras;

namespace mesclagem {

dados::Ajustes LeituraRepartida(dados::ConexaoPg& conexao, qint64 trabalhadores)
{
    dados::Comando sql(QStringLiteral(R"(select greatest(current_setting('max_parallel_workers_per_gather')::int,
                least(:trabalhadores, current_setting('max_parallel_workers')::int))::text as trabalhadores,
       (least(pg_size_bytes(current_setting('min_parallel_table_scan_size')), 65536)
        / current_setting('block_size')::bigint)::text as parte)"));
    const dados::Resultado r = conexao.executa(sql.valor(QStringLiteral("trabalhadores"), trabalhadores));
    return {{QStringLiteral("max_parallel_workers_per_gather"), r.texto(0, QStringLiteral("trabalhadores"))},
            {QStringLiteral("parallel_tuple_cost"), QStringLiteral("0.001")},
            {QStringLiteral("min_parallel_table_scan_size"), r.texto(0, QStringLiteral("parte"))}};
}

dados::Comando GruposDaRodada(const Regras& regras, const QString& codbar) { return regras.grupos(codbar); }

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

dados::Comando RelacoesTrabalho::selecaoGrupos() const { return GruposDaRodada(regras_, opcoes_.codbar); }

dados::Comando RelacoesTrabalho::novosSobreviventes() const
{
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
