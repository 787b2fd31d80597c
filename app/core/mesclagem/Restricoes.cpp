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
QString Restricoes::apagados() const { return QStringLiteral("in (select x.duplicado from %1 x)").arg(relacoes_.mapa()); }

void Restricoes::recusa(Lote& lote)
{
    for (const TabelaLigada& t : std::as_const(tabelas_)) {
        const dados::Resultado r
            = relacoes_.executa(QStringLiteral("select m.ordem, string_agg(m.duplicado::text, ',' order by m.duplicado) as lista from %1 m"
                                               " where exists (select 1 %2) group by m.ordem order by m.ordem")
                                    .arg(relacoes_.mapa(), t.deProdutos(QStringLiteral("= m.duplicado"), apagados())));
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
        const QString produtos
            = relacoes_
                  .executa(QStringLiteral("select string_agg(t.cod::text, ', ' order by t.cod) as produtos %1")
                               .arg(tabela.deProdutos(
                                   QStringLiteral("in (select y.duplicado from %1 y where y.ordem = %2)").arg(relacoes_.mapa()).arg(ordem),
                                   apagados())))
                  .texto(0, QStringLiteral("produtos"));
        return QStringLiteral("o banco apagaria junto com eles os produtos que apontam para eles pela coluna %2 de %3: %1; confira "
                              "essa coluna nesses produtos")
            .arg(produtos, tabela.colunas.join(QStringLiteral(", ")), tabela.nome);
    }
    // Tried and always taken back: only the server's reason is wanted.
    dados::PontoDeSalvamento ponto(c_);
    const std::optional<QString> motivo = dados::TentaNoPonto(
        c_,
        [&] {
            const QString destes = QStringLiteral(" and m.ordem = ") + QString::number(ordem);
            relacoes_.executa(QStringLiteral("delete from ") + Regras::tabelaPrecos()
                              + QStringLiteral(" where codmer in (select m.duplicado from ") + relacoes_.mapa()
                              + QStringLiteral(" m where true") + destes + u')');
            if (tabela.referida == u"mercador")
                relacoes_.executa(QStringLiteral("delete from mercador where cod in (select m.duplicado from ") + relacoes_.mapa()
                                  + QStringLiteral(" m where true") + destes + u')');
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
