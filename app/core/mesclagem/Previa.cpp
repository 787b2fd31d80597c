#include "app/core/mesclagem/Previa.h"

#include "app/core/mesclagem/Permissoes.h"
#include "app/core/mesclagem/Relacoes.h"
#include "app/core/regras/Regras.h"

#include <QHash>

#include <algorithm>

using dados::Comando;
using dados::ConexaoPg;
using regras::OpcoesMesclagem;
using regras::Regras;

namespace mesclagem {

namespace {

using regras::Regras;

// Rolls the snapshot back however the preview ends: there is nothing in it to keep.
class Instantaneo {
public:
    explicit Instantaneo(ConexaoPg& c) : c_(c)
    {
        if (c_.emTransacao())
            throw std::logic_error("a prévia precisa de uma conexão fora de transação");
        c_.executa(QStringLiteral("begin transaction isolation level repeatable read, read only"));
    }
    ~Instantaneo()
    {
        try {
            c_.executa(QStringLiteral("rollback"));
        } catch (...) {
            // A lost connection has ended the transaction already.
        }
    }
    Instantaneo(const Instantaneo&) = delete;
    Instantaneo& operator=(const Instantaneo&) = delete;

private:
    ConexaoPg& c_;
};

// What the steps of a preview share: the snapshot's connection, the run's grouping, and the duplicates found.
struct Leitura {
    ConexaoPg& c;
    // As a CTE (g): a read-only transaction cannot create the engine's temp table, and the numbering must be the run's so
    // that a group reads the same in the preview and in the run.
    Comando grupos;
    QList<qint64> duplicados;
    QHash<qint64, qsizetype> porDuplicado; // duplicate → its group's position in Previa::grupos
};

// A product without duplicates counts only when the survivor update would change it: a store merged already has none.
// The filters are compared as the run's count compares the journal's former value, as text.
void ContaGrupos(Leitura& l, const Regras& regras, Previa& previa)
{
    QString filtro = QStringLiteral("0");
    for (const Regras::ColunaSobrevivente& col : Regras::colunasSobrevivente())
        if (col.coluna == QStringLiteral("filtro"))
            filtro = col.valor;
    Comando sql(QStringLiteral(R"(with g as (:grupos)
select count(*) as examinados,
       count(*) filter (where not (:comDuplicados) and :muda) as sem_duplicado,
       count(*) filter (where p.filtro::text is distinct from (:filtro)::text) as filtros
  from g
  join mercador p on p.cod = g.cod)"));
    sql.trecho(QStringLiteral("grupos"), l.grupos).trecho(QStringLiteral("comDuplicados"), Regras::temDuplicados(QStringLiteral("g")));
    sql.trecho(QStringLiteral("muda"), regras.mudaSobrevivente(QStringLiteral("p"))).trecho(QStringLiteral("filtro"), filtro);
    const dados::Resultado contagem = l.c.executa(sql);
    previa.gruposExaminados = contagem.inteiro(0, QStringLiteral("examinados"));
    previa.semDuplicado = contagem.inteiro(0, QStringLiteral("sem_duplicado"));
    previa.filtros = contagem.inteiro(0, QStringLiteral("filtros"));
}

// The placeholder barcodes the run leaves out, each with its products: the technician sees what is not merged and why.
void LeGenericos(Leitura& l, Previa& previa)
{
    Comando sql(QStringLiteral(R"(select m.codbar, m.cod, m.mer
  from mercador m
  join (:genericos) x on x.codbar = m.codbar
 order by m.codbar, m.cod)"));
    const dados::Resultado r = l.c.executa(sql.trecho(QStringLiteral("genericos"), Regras::genericos()));
    for (int i = 0; i < r.linhas(); ++i) {
        const QString codbar = r.texto(i, QStringLiteral("codbar"));
        if (previa.genericos.isEmpty() || previa.genericos.last().codbar != codbar)
            previa.genericos << GenericoPrevia{codbar, {}, {}};
        previa.genericos.last().produtos << r.inteiro(i, QStringLiteral("cod"));
        previa.genericos.last().descricoes << r.texto(i, QStringLiteral("mer"));
    }
}

// Barcodes that are one GTIN written differently, grouped as the run groups (colour and size where they count), and
// GTIN-shaped barcodes whose check digit is wrong; placeholders are left to their own list. One read of mercador.
void LeGtins(Leitura& l, const Regras& regras, Previa& previa)
{
    Comando sql(QStringLiteral(R"(with x as (select m.cod, m.codbar, m.mer, :cor as codpad, :tamanho as codtam, :gtin as gtin
                from mercador m
               where :agrupaveis),
     v as (select *, :confere as confere from x where gtin is not null)
select v.*, min(codbar) over w <> max(codbar) over w as formas
  from v
window w as (partition by gtin, codpad, codtam)
 order by confere, gtin, codpad, codtam, cod)"));
    sql.trecho(QStringLiteral("cor"), regras.corDoGrupo()).trecho(QStringLiteral("tamanho"), regras.tamanhoDoGrupo());
    sql.trecho(QStringLiteral("gtin"), Regras::gtin(QStringLiteral("m.codbar")));
    sql.trecho(QStringLiteral("agrupaveis"), Regras::agrupaveis(QStringLiteral("m"), false));
    const dados::Resultado r = l.c.executa(sql.trecho(QStringLiteral("confere"), Regras::digitoConfere(QStringLiteral("gtin"))));
    for (int i = 0; i < r.linhas(); ++i) {
        const QString codbar = r.texto(i, QStringLiteral("codbar"));
        const qint64 cod = r.inteiro(i, QStringLiteral("cod"));
        const QString mer = r.texto(i, QStringLiteral("mer"));
        if (!r.booleano(i, QStringLiteral("confere"))) {
            previa.digitosErrados << DigitoErradoPrevia{codbar, cod, mer};
            continue;
        }
        if (!r.booleano(i, QStringLiteral("formas")) || regras.equivalentes())
            continue;
        const QString gtin = r.texto(i, QStringLiteral("gtin"));
        const QString cor = r.texto(i, QStringLiteral("codpad"));
        const QString tamanho = r.texto(i, QStringLiteral("codtam"));
        if (previa.equivalentes.isEmpty() || previa.equivalentes.last().gtin != gtin || previa.equivalentes.last().cor != cor
            || previa.equivalentes.last().cor.isNull() != cor.isNull() || previa.equivalentes.last().tamanho != tamanho
            || previa.equivalentes.last().tamanho.isNull() != tamanho.isNull())
            previa.equivalentes << EquivalentePrevia{gtin, cor, tamanho, {}, {}, {}};
        previa.equivalentes.last().produtos << cod;
        previa.equivalentes.last().codbars << codbar;
        previa.equivalentes.last().descricoes << mer;
    }
    std::sort(previa.digitosErrados.begin(), previa.digitosErrados.end(), [](const DigitoErradoPrevia& a, const DigitoErradoPrevia& b) {
        return a.codbar != b.codbar ? a.codbar < b.codbar : a.produto < b.produto;
    });
}

// The run's duplicates as the engine maps them (Regras::duplicados), with the descriptions and without the engine's
// `for update`: reading is all a preview does.
void LeDuplicados(Leitura& l, const Regras& regras, Previa& previa)
{
    Comando sql(QStringLiteral(R"(with g as (:grupos)
select g.ordem, g.codbar, g.codpad, g.codtam, g.cod as sobrevivente, s.mer as descricao, m.cod as duplicado,
       m.mer as descricao_duplicado, :codigoExtra as codigo_extra
:duplicados
 order by g.ordem, m.cod)"));
    sql.trecho(QStringLiteral("grupos"), l.grupos).trecho(QStringLiteral("codigoExtra"), Regras::codigoExtra(QStringLiteral("m.cod")));
    sql.trecho(QStringLiteral("duplicados"), regras.duplicados(QStringLiteral("g"), QStringLiteral(" join mercador s on s.cod = g.cod")));
    const dados::Resultado r = l.c.executa(sql);
    for (int i = 0; i < r.linhas(); ++i) {
        const qint64 ordem = r.inteiro(i, QStringLiteral("ordem"));
        if (previa.grupos.isEmpty() || previa.grupos.last().ordem != ordem) {
            GrupoPrevia g;
            g.ordem = ordem;
            g.codbar = r.texto(i, QStringLiteral("codbar"));
            g.cor = r.texto(i, QStringLiteral("codpad"));
            g.tamanho = r.texto(i, QStringLiteral("codtam"));
            g.sobrevivente = r.inteiro(i, QStringLiteral("sobrevivente"));
            g.descricao = r.texto(i, QStringLiteral("descricao"));
            g.itens.fill(0, regras::loja::TabelasRepontadas().size());
            previa.grupos << g;
        }
        GrupoPrevia& g = previa.grupos.last();
        const qint64 duplicado = r.inteiro(i, QStringLiteral("duplicado"));
        g.duplicados << duplicado;
        g.descricoes << r.texto(i, QStringLiteral("descricao_duplicado"));
        g.codigosExtras << r.texto(i, QStringLiteral("codigo_extra"));
        l.duplicados << duplicado;
        l.porDuplicado.insert(duplicado, previa.grupos.size() - 1);
    }
    previa.duplicados = l.duplicados.size();
    previa.codigosExtras = l.duplicados.size();
}

// The groups whose descriptions disagree, compared as a run compares them (EtapasLote::comparaDescricoes); where only
// alike descriptions merge, each carries the refusal a run would write, and leaves the duplicates that are counted.
void ComparaDescricoes(Leitura& l, Previa& previa, bool soParecidos)
{
    for (GrupoPrevia& g : previa.grupos) {
        for (qsizetype d : Regras::destoantes(g.descricao, g.descricoes))
            g.destoantes << g.descricoes[d];
        if (!g.suspeito())
            continue;
        ++previa.suspeitos;
        if (soParecidos) {
            QStringList codigos;
            for (qint64 d : g.duplicados)
                codigos << QString::number(d);
            g.erros << Regras::linhaRecusa(regras::loja::Produtos, codigos.join(u','), Regras::motivoDestoantes(g.descricao, g.destoantes));
            ++previa.linhasErro;
            g.recusado = true;
            g.codigosExtras.clear();
        }
    }
    if (!soParecidos || previa.suspeitos == 0)
        return;
    l.duplicados.clear();
    l.porDuplicado.clear();
    for (qsizetype i = 0; i < previa.grupos.size(); ++i)
        if (!previa.grupos[i].recusado)
            for (qint64 d : previa.grupos[i].duplicados) {
                l.duplicados << d;
                l.porDuplicado.insert(d, i);
            }
    previa.duplicados = previa.codigosExtras = l.duplicados.size();
}

// The written forms each group's survivor would gain, as the run finds them: those it has not already, nor any of its
// duplicates, whose extra barcodes become its own.
void LeFormas(Leitura& l, const Regras& regras, Previa& previa)
{
    if (!regras.equivalentes() || previa.grupos.isEmpty())
        return;
    QHash<qint64, qsizetype> porOrdem;
    for (qsizetype i = 0; i < previa.grupos.size(); ++i)
        if (!previa.grupos[i].recusado)
            porOrdem.insert(previa.grupos[i].ordem, i);
    Comando sql(QStringLiteral(R"(with g as (:grupos),
     mp as (:mapeamento)
select f.ordem, f.forma
  from (:formas) f
 where not exists (select 1
                     from mercodbar x
                    where x.codbar = f.forma
                      and (x.codmer = f.sobrevivente or x.codmer in (select mp.duplicado from mp where mp.ordem = f.ordem)))
 order by f.ordem, f.forma)"));
    sql.trecho(QStringLiteral("grupos"), l.grupos).trecho(QStringLiteral("mapeamento"), regras.mapeamento(QStringLiteral("g")));
    const dados::Resultado r = l.c.executa(sql.trecho(QStringLiteral("formas"), Regras::formasEquivalentes(QStringLiteral("mp"))));
    for (int i = 0; i < r.linhas(); ++i) {
        const auto g = porOrdem.constFind(r.inteiro(i, QStringLiteral("ordem")));
        if (g == porOrdem.cend())
            continue;
        previa.grupos[*g].formas << r.texto(i, QStringLiteral("forma"));
        ++previa.codigosExtras;
    }
}

// Counted by duplicate rather than by group: the duplicates' codes go as one array parameter instead of the grouping
// being worked out again for every table. Unfolded and joined, never `= any(array)`: an integer codmer against a bigint
// array is compared element by element for each row, which on a table without an index on codmer costs minutes.
void Conta(Leitura& l, Previa& previa, const QString& tabela, const std::function<void(GrupoPrevia&, qint64)>& soma)
{
    Comando sql(QStringLiteral(R"(select t.codmer, count(*) as linhas
  from :tabela t
 where t.codmer in (select unnest(:duplicados::bigint[]))
 group by t.codmer)"));
    sql.trecho(QStringLiteral("tabela"), tabela).valor(QStringLiteral("duplicados"), dados::ListaSql(l.duplicados));
    const dados::Resultado n = l.c.executa(sql);
    for (int i = 0; i < n.linhas(); ++i)
        soma(previa.grupos[l.porDuplicado.value(n.inteiro(i, QStringLiteral("codmer")))], n.inteiro(i, QStringLiteral("linhas")));
}

void ContaItens(Leitura& l, Previa& previa, qsizetype t)
{
    const QString& tabela = regras::loja::TabelasRepontadas()[t];
    dados::PontoDeSalvamento ponto(l.c);
    try {
        Conta(l, previa, tabela, [&](GrupoPrevia& g, qint64 n) {
            g.itens[t] += n;
            previa.itens[t] += n;
        });
        ponto.libera();
    } catch (const dados::ErroTabelaInexistente&) {
        // The run refuses such a table for every group alike, with this line.
        ponto.desfaz();
        for (GrupoPrevia& g : previa.grupos) {
            if (g.recusado)
                continue; // out of the run's mapping before any table is tried
            QStringList codigos;
            for (qint64 d : g.duplicados)
                codigos << QString::number(d);
            g.erros << Regras::linhaErro(tabela, codigos.join(u','));
            ++previa.linhasErro;
        }
    }
}

// Rows of the tables outside the run's list that point at the duplicates or their price rows; a table the role may not
// read is left out rather than stopping the preview.
void ContaForaDaLista(Leitura& l, Previa& previa)
{
    for (const regras::TabelaLigada& t : regras::TabelasLigadas(l.c)) {
        TabelaForaDaLista fora{t.nome, t.efeito, 0};
        const bool lida = dados::TentaNoPonto(l.c, [&] {
            if (l.duplicados.isEmpty())
                return;
            Comando sql(QStringLiteral("select count(*) as linhas :ligadas"));
            const QString duplicados = sql.valor(dados::ListaSql(l.duplicados));
            sql.trecho(QStringLiteral("ligadas"),
                       t.deProdutos(QStringLiteral("in (select unnest(") + duplicados + QStringLiteral("::bigint[]))")));
            fora.linhas = l.c.executa(sql).inteiro(0, QStringLiteral("linhas"));
        });
        if (lida)
            previa.foraDaLista << fora;
    }
}

} // namespace

Previa Previsualiza(ConexaoPg& c, const OpcoesMesclagem& opcoes, const ProgressoPrevia& progresso)
{
    const Regras regras(opcoes);
    const QStringList& tabelas = regras::loja::TabelasRepontadas();
    // Grouping, mapping, each item table, the price table, the tables outside the list.
    const int total = 2 + int(tabelas.size()) + 2;
    int feitos = 0;
    const auto passo = [&](const QString& etapa) {
        ++feitos;
        if (progresso && !progresso(feitos, total, etapa))
            throw PreviaInterrompida();
    };

    Previa previa;
    previa.tirarCores = opcoes.tirarCores;
    previa.tirarTamanhos = opcoes.tirarTamanhos;
    previa.soParecidos = opcoes.soParecidos;
    previa.codigosEquivalentes = opcoes.codigosEquivalentes;
    previa.diario = opcoes.diario;
    previa.itens.fill(0, tabelas.size());

    // Before the snapshot: a role that may not read says so with what to grant, not with the first refused statement.
    mesclagem::ConfirmaLeitura(c);
    Instantaneo instantaneo(c);
    const bool filtra = !opcoes.codbar.isEmpty();
    Leitura l{c, regras.grupos(opcoes.codbar), {}, {}};

    ContaGrupos(l, regras, previa);
    if (!filtra) {
        LeGenericos(l, previa);
        LeGtins(l, regras, previa);
    }
    passo(QStringLiteral("grupos"));
    LeDuplicados(l, regras, previa);
    ComparaDescricoes(l, previa, opcoes.soParecidos);
    LeFormas(l, regras, previa);
    passo(QStringLiteral("duplicados"));
    for (qsizetype t = 0; t < tabelas.size(); ++t) {
        if (!l.duplicados.isEmpty())
            ContaItens(l, previa, t);
        passo(tabelas[t]);
    }
    if (!l.duplicados.isEmpty())
        Conta(l, previa, Regras::tabelaPrecos(), [&](GrupoPrevia& g, qint64 n) {
            g.precos += n;
            previa.precos += n;
        });
    passo(Regras::tabelaPrecos());
    ContaForaDaLista(l, previa);
    passo(QStringLiteral("outras tabelas"));
    return previa;
}

} // namespace mesclagem
