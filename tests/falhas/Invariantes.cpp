/*
 * Takes a snapshot of a store before a merge run and afterwards compares the database with it. The
 * constructor must therefore run after the test data is loaded and before the run starts, because
 * the groups and the item total are read only there. The checks query the current state and turn
 * each mismatch into a line of text, so an empty list means that nothing was found. Codes and row
 * counts reported as another session's work are shared by the checks, which excuse those
 * differences.
 */
#include "tests/falhas/Invariantes.h"

#include "app/core/dados/geral.h"
#include "app/core/regras/Mesclagem.h"
#include "app/core/regras/Regras.h"
#include "referencia/TabelasLoja.h"

using dados::CompletaMascara;
using regras::TabelasItens;

namespace {

// Built once from a copy of the item table list, so appending the price table leaves the list used
// for counting and journal checks as it was.
const QStringList& TabelasComProduto()
{
    static const QStringList tabelas = [] {
        QStringList t = TabelasItens();
        t << QStringLiteral("IteTabPr");
        return t;
    }();
    return tabelas;
}

} // namespace

Invariantes::Invariantes(dados::ConexaoPg& conexao)
{
    // Products with an empty or null barcode never form a group. The order inside string_agg is
    // what makes each code list ascending.
    const dados::Resultado r = conexao.executa(QStringLiteral(
        "select codbar, string_agg(cod::text, ',' order by cod) from mercador where codbar <> '' group by codbar having count(*) > 1"));
    for (int i = 0; i < r.linhas(); ++i) {
        QList<qint64> codigos;
        for (const QString& c : r.texto(i, 1).split(u','))
            codigos << c.toLongLong();
        grupos_.insert(r.texto(i, 0), codigos);
    }
    itens_ = itensTotais(conexao);
}

// Re-pointing changes codmer but keeps the row, so this sum should be the same before and after a
// merge.
qint64 Invariantes::itensTotais(dados::ConexaoPg& conexao)
{
    qint64 total = 0;
    for (const QString& t : TabelasItens().mid(0, 7))
        total += conexao.executa(QStringLiteral("select count(*) from ") + t).inteiro(0, 0);
    return total;
}

// Collects all findings instead of stopping at the first. It opens no transaction around its
// queries, so the run should be over by the time it is called.
QStringList Invariantes::violacoes(dados::ConexaoPg& conexao) const
{
    QStringList v;
    QSet<qint64> existentes;
    {
        const dados::Resultado r = conexao.executa(QStringLiteral("select cod from mercador"));
        for (int i = 0; i < r.linhas(); ++i)
            existentes.insert(r.inteiro(i, 0));
    }
    QMap<QString, QList<qint64>> extras; // extra barcode → products it points to
    {
        const dados::Resultado r = conexao.executa(QStringLiteral("select codbar, codmer from mercodbar"));
        for (int i = 0; i < r.linhas(); ++i)
            extras[r.texto(i, 0)] << r.inteiro(i, 1);
    }

    // Sorts the codes of the group into those still present and those gone. A code that another
    // session removed and that is gone enters neither list, so nothing is demanded of it.
    for (auto it = grupos_.cbegin(); it != grupos_.cend(); ++it) {
        QList<qint64> ficaram;
        QList<qint64> sairam;
        for (qint64 c : it.value()) {
            if (existentes.contains(c))
                ficaram << c;
            else if (!removidos_.contains(c))
                sairam << c;
        }
        const QString nome = QStringLiteral("grupo %1 (%2 ficaram, %3 saíram)").arg(it.key()).arg(ficaram.size()).arg(sairam.size());
        // With 11, 12 and 13 in a group, losing only 13 leaves two products and is reported.
        // Losing none passes as untouched. The later checks need a single survivor, so a
        // half-merged group skips them.
        if (!sairam.isEmpty() && ficaram.size() > 1) {
            v << nome + QStringLiteral(": mesclado pela metade");
            continue;
        }
        // The survivor is the one product left of the group, or, when another session deleted it or added a
        // higher code with the same barcode meanwhile, a product that now carries the group's barcode.
        QSet<qint64> alvosDoGrupo;
        for (qint64 c : it.value()) {
            // A merged product lives on as an extra barcode made from its own code. No match means
            // that the code was lost, and two mean that it was appended twice.
            const QList<qint64> alvos = extras.value(CompletaMascara(c, QStringLiteral("000000")));
            if (ficaram.contains(c) && !alvos.isEmpty())
                v << nome + QStringLiteral(": o produto %1, que ficou, ganhou código extra").arg(c);
            if (sairam.contains(c)) {
                if (alvos.size() != 1)
                    v << nome + QStringLiteral(": o produto %1 saiu com %2 códigos extras").arg(c).arg(alvos.size());
                else
                    alvosDoGrupo.insert(alvos.first());
            }
        }
        // The set collapses equal targets: if 12 and 13 both point to 11 it holds one element, and
        // a second element means that the group was split.
        if (alvosDoGrupo.size() > 1)
            v << nome + QStringLiteral(": os códigos extras apontam para mais de um sobrevivente");
        for (qint64 alvo : std::as_const(alvosDoGrupo)) {
            // Targets come only from products that left, and the half-merged case was skipped
            // above, so at most one product can remain here and first() is the survivor.
            const bool valido = ficaram.isEmpty()
                ? conexao.executa(QStringLiteral("select count(*) from mercador where cod = $1 and codbar = $2"), {alvo, it.key()})
                        .inteiro(0, 0)
                    == 1
                : alvo == ficaram.first();
            if (!valido)
                v << nome + QStringLiteral(": o sobrevivente %1 não é o produto que ficou").arg(alvo);
        }
    }

    for (const QString& t : TabelasComProduto()) {
        const dados::Resultado r = conexao.executa(
            QStringLiteral("select string_agg(distinct codmer::text, ',') from %1 where codmer not in (select cod from mercador)").arg(t));
        // An aggregate without group by always returns one row, and string_agg over no rows gives
        // null, so null means that no dangling code was found.
        if (!r.nulo(0, 0))
            v << QStringLiteral("%1 aponta para produtos que não existem: %2").arg(t, r.texto(0, 0));
    }
    const dados::Resultado dobrados = conexao.executa(
        QStringLiteral("select string_agg(codbar, ',') from (select codbar from mercodbar group by codbar having count(*) > 1) d"));
    if (!dobrados.nulo(0, 0))
        v << QStringLiteral("códigos extras repetidos: ") + dobrados.texto(0, 0);
    const qint64 itens = itensTotais(conexao);
    // Tests equality, so surplus rows are reported as well as lost ones. With 80 rows before and 2
    // added by another session, 82 are expected.
    if (itens != itens_ + itensExtras_)
        v << QStringLiteral("linhas de itens: %1, esperadas %2").arg(itens).arg(itens_ + itensExtras_);
    return v;
}

QStringList Invariantes::violacoesDoDiario(dados::ConexaoPg& conexao) const
{
    QStringList v;
    // to_regclass gives null for a missing table instead of raising an error. Returning here keeps
    // the queries below from failing on a database without the journal.
    if (conexao.executa(QStringLiteral("select to_regclass('mesclagem.produto') is null")).texto(0, 0) == u"t")
        return {QStringLiteral("o banco não tem diário")};
    QSet<qint64> noDiario;
    {
        const dados::Resultado r = conexao.executa(QStringLiteral("select cod from mesclagem.produto"));
        for (int i = 0; i < r.linhas(); ++i)
            noDiario.insert(r.inteiro(i, 0));
    }
    QSet<qint64> existentes;
    {
        const dados::Resultado r = conexao.executa(QStringLiteral("select cod from mercador"));
        for (int i = 0; i < r.linhas(); ++i)
            existentes.insert(r.inteiro(i, 0));
    }
    for (auto it = grupos_.cbegin(); it != grupos_.cend(); ++it)
        for (qint64 c : it.value()) {
            // Checks both directions: a product that is gone needs a journal row unless another
            // session removed it, and a journalled product must not exist any more.
            if (!existentes.contains(c) && !removidos_.contains(c) && !noDiario.contains(c))
                v << QStringLiteral("o produto %1 saiu sem linha no diário").arg(c);
            if (existentes.contains(c) && noDiario.contains(c))
                v << QStringLiteral("o produto %1 está no diário como apagado, mas existe").arg(c);
        }
    for (const QString& t : TabelasItens()) {
        // Expands the cod array of each journal row and counts the codes with no matching row
        // under the survivor. For codes 5 and 6 where only 5 points to it, the count is 1; a
        // deleted row counts too. The table name is used twice: as an identifier through %1 and as
        // a text value through $1.
        const qint64 fora
            = conexao
                  .executa(QStringLiteral("select count(*) from mesclagem.repontado j join mesclagem.grupo g using (rodada, ordem)"
                                          " cross join lateral jsonb_array_elements_text(j.chaves->'cod') k(cod)"
                                          " where j.tabela = $1 and not exists (select 1 from %1 t where t.cod = k.cod::int"
                                          " and t.codmer = g.sobrevivente)")
                               .arg(t),
                           {t})
                  .inteiro(0, 0);
        if (fora > 0)
            v << QStringLiteral("%1: %2 linhas do diário não apontam para o sobrevivente do grupo").arg(t).arg(fora);
    }
    for (const QString& d :
         {QStringLiteral("produto"), QStringLiteral("preco"), QStringLiteral("codigo_extra"), QStringLiteral("repontado")}) {
        // A journal row belongs to its group by the pair rodada and ordem, so both must match.
        const qint64 soltas
            = conexao
                  .executa(QStringLiteral("select count(*) from mesclagem.%1 d where not exists"
                                          " (select 1 from mesclagem.grupo g where g.rodada = d.rodada and g.ordem = d.ordem)")
                               .arg(d))
                  .inteiro(0, 0);
        if (soltas > 0)
            v << QStringLiteral("mesclagem.%1: %2 linhas sem o grupo").arg(d).arg(soltas);
    }
    return v;
}

// Counts by barcode in the present table, not by the codes of the snapshot, so a product added
// meanwhile with the same barcode also keeps its group pending.
int Invariantes::gruposPendentes(dados::ConexaoPg& conexao) const
{
    int pendentes = 0;
    for (auto it = grupos_.cbegin(); it != grupos_.cend(); ++it)
        if (conexao.executa(QStringLiteral("select count(*) from mercador where codbar = $1"), {it.key()}).inteiro(0, 0) > 1)
            ++pendentes;
    return pendentes;
}

// Group 7 gives G0007. This must match the lpad expression in carga, which holds up to 9999
// because lpad cuts longer numbers.
QString Invariantes::codbarDoGrupo(int grupo) { return QStringLiteral("G%1").arg(grupo, 4, 10, QChar(u'0')); }

QString Invariantes::carga(int grupos)
{
    // Products go first because the later inserts select from mercador. Group 1 gets 2 + 1 % 3 = 3
    // products, coded 11, 12 and 13. Keep grupos below 10000, or g * 10 + m reaches the codes from
    // 100001 used by the products without duplicates.
    QStringList sql = {
        QStringLiteral("insert into mercador (cod, codbar, filtro) select g * 10 + m, 'G' || lpad(g::text, 4, '0'), 1"
                       " from generate_series(1, %1) g, generate_series(1, 2 + g % 3) m")
            .arg(grupos),
        QStringLiteral("insert into mercador (cod, codbar, filtro) select 100000 + s, 'S' || s, 1 from generate_series(1, 5) s"),
        QStringLiteral("insert into itetabpr (codtabpre, codmer, valven) select 1, cod, 9.90 from mercador"),
        QStringLiteral("insert into mercodbar (codbar, codmer) select 'X' || cod, cod from mercador"),
    };
    for (const QString& t : TabelasDeItens())
        sql << QStringLiteral("insert into %1 (codmer, qua) select cod, 1 from mercador").arg(t);
    return sql.join(QStringLiteral(";\n"));
}
