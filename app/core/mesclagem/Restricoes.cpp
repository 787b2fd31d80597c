#include "app/core/mesclagem/Restricoes.h"

#include "app/core/regras/Regras.h"

using regras::ComEfeito;
using regras::Regras;
using regras::TabelaLigada;
using regras::TabelasLigadas;

namespace mesclagem {

Restricoes::Restricoes(dados::ConexaoPg& conexao, RelacoesTrabalho& relacoes)
    : c_(conexao), relacoes_(relacoes), tabelas_(ComEfeito(TabelasLigadas(conexao), TabelaLigada::Efeito::Recusa))
{}

// The batch's own deletion takes the rows of its duplicates, whichever group they are of.
QString Restricoes::apagados() const
{
    dados::Comando sql(QStringLiteral("in (select x.duplicado from :mapa x)"));
    return sql.trecho(QStringLiteral("mapa"), relacoes_.mapa()).texto();
}

void Restricoes::recusa(Lote& lote)
{
    for (const TabelaLigada& t : std::as_const(tabelas_)) {
        dados::Comando sql(QStringLiteral(R"(select m.ordem, string_agg(m.duplicado::text, ',' order by m.duplicado) as lista
  from :mapa m
 where exists (select 1 :ligadas)
 group by m.ordem
 order by m.ordem)"));
        sql.trecho(QStringLiteral("mapa"), relacoes_.mapa());
        sql.trecho(QStringLiteral("ligadas"), t.deProdutos(QStringLiteral("= m.duplicado"), apagados()));
        const dados::Resultado r = relacoes_.executa(sql);
        for (int i = 0; i < r.linhas(); ++i) {
            const qint64 ordem = r.inteiro(i, QStringLiteral("ordem"));
            if (!lote.recusas.contains(ordem))
                lote.recusas.insert(ordem, Regras::linhaRecusa(t.nome, r.texto(i, QStringLiteral("lista")), motivo(t, ordem)));
        }
    }
}

// The server's reason, from the group's own deletion tried and taken back: its price rows first, so that the refusal
// is the one of this table. A cascade would let the deletion through, taking the products along: they are named.
QString Restricoes::motivo(const TabelaLigada& tabela, qint64 ordem)
{
    if (tabela.apagaProdutos) {
        dados::Comando doGrupo(QStringLiteral("in (select y.duplicado from :mapa y where y.ordem = :ordem)"));
        doGrupo.trecho(QStringLiteral("mapa"), relacoes_.mapa()).trecho(QStringLiteral("ordem"), QString::number(ordem));
        dados::Comando sql(QStringLiteral("select string_agg(t.cod::text, ', ' order by t.cod) as produtos :ligadas"));
        sql.trecho(QStringLiteral("ligadas"), tabela.deProdutos(doGrupo.texto(), apagados()));
        const QString produtos = relacoes_.executa(sql).texto(0, QStringLiteral("produtos"));
        return QStringLiteral("o banco apagaria junto com eles os produtos que apontam para eles pela coluna %2 de %3: %1; confira "
                              "essa coluna nesses produtos")
            .arg(produtos, tabela.colunas.join(QStringLiteral(", ")), tabela.nome);
    }
    // Tried and always taken back: only the server's reason is wanted.
    dados::PontoDeSalvamento ponto(c_);
    const std::optional<QString> motivo = dados::TentaNoPonto(
        c_,
        [&] {
            const auto apaga = [&](const QString& tabelaApagada, const QString& coluna) {
                dados::Comando sql(
                    QStringLiteral("delete from :tabela where :coluna in (select m.duplicado from :mapa m where m.ordem = :ordem)"));
                sql.trecho(QStringLiteral("tabela"), tabelaApagada).trecho(QStringLiteral("coluna"), coluna);
                relacoes_.executa(
                    sql.trecho(QStringLiteral("mapa"), relacoes_.mapa()).trecho(QStringLiteral("ordem"), QString::number(ordem)));
            };
            apaga(Regras::tabelaPrecos(), regras::loja::Codmer);
            if (tabela.referida == regras::loja::Produtos)
                apaga(regras::loja::Produtos, regras::loja::Codigo);
            return std::optional<QString>();
        },
        [](const dados::ErroBanco& e) { return std::optional<QString>(e.motivo()); });
    ponto.desfaz();
    if (motivo)
        return *motivo;
    // A key checked only at the commit lets the deletion through here.
    return QStringLiteral("linhas de %1 apontam para os produtos que sairiam").arg(tabela.nome);
}

} // namespace mesclagem
