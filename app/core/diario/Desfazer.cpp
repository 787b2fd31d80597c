#include "app/core/diario/Desfazer.h"

#include "app/core/diario/Diario.h"
#include "app/core/regras/Mesclagem.h"
#include "app/core/regras/Regras.h"
#include "app/core/textos/Textos.h"

#include <QMap>

#include <algorithm>
#include <limits>
#include <optional>

using dados::ConexaoPg;
using dados::Parametros;

namespace mesclagem {

namespace {

// Groups undone in one transaction: a run of a million single products is never held whole, and a conflict costs
// the undo of this many groups one by one.
constexpr int GruposPorLeitura = 500;

// The most keys of one table the check takes into the tool as a list (a few MB of text).
constexpr qint64 ChavesNaLista = 300000;

// A group that cannot be undone as things stand: its transaction is rolled back and the reason reported.
struct Conflito {
    QString motivo;
};

// How the journal's keys of one table meet the table's rows (alias t): the extra barcodes' keys, one per journal row
// (alias j), and the re-pointed rows, unfolded from their journal row (alias j) as k.
struct Identidade {
    QString tabela;
    QString juncao; // "t.a = (j.chave->>'a')::type and ..."; empty for a table without primary key, whose rows are matched whole
    QString juncaoK; // the same over k
    QString chaveK; // k's key columns
    QString chaveTipada; // "k.c1::type as c1, ...": k's key columns typed as the table's
    QString juncaoTipada; // "t.a = k.c1 and ...", over chaveTipada
    QString desdobra; // the lateral unfolding of j into k
    QList<ColunaChave> colunas; // the key, empty for a table without one
};

Identidade IdentidadeDe(ConexaoPg& c, const QString& tabela)
{
    const QList<ColunaChave> colunas = Diario::colunasChave(c, tabela);
    QStringList juncao, juncaoK, chaveK, chaveTipada, juncaoTipada;
    for (const ColunaChave& col : colunas) {
        const QString k = QStringLiteral("c%1").arg(chaveK.size() + 1);
        juncao << QStringLiteral("t.%1 = %2").arg(col.identificador, col.doDiario(QStringLiteral("j.chave")));
        juncaoK << QStringLiteral("t.%1 = k.%2::%3").arg(col.identificador, k, col.tipo);
        chaveK << QStringLiteral("k.") + k;
        chaveTipada << QStringLiteral("k.%1::%2 as %1").arg(k, col.tipo);
        juncaoTipada << QStringLiteral("t.%1 = k.%2").arg(col.identificador, k);
    }
    const QString e = QStringLiteral(" and ");
    const QString v = QStringLiteral(", ");
    return {tabela,
            juncao.join(e),
            juncaoK.join(e),
            chaveK.join(v),
            chaveTipada.join(v),
            juncaoTipada.join(e),
            QStringLiteral("cross join lateral ") + Diario::desdobra(colunas, QStringLiteral("j")),
            colunas};
}

// The rows of `tabela` journalled in `diario` (alias j, whose rows are `chave`, with old code `codmer`) for the groups
// $2 (between $3 and $4) of run $1 (narrowed by `filtro`), paired one to one with the table's rows pointing at their
// group's survivor, for a table without primary key: equal rows are interchangeable, so the n-th journal row of a
// content takes the n-th table row of that content. Yields (linha = ctid, codmer).
QString Pares(const QString& tabela, const QString& diario, const QString& filtro, const QString& chave, const QString& codmer)
{
    return QStringLiteral("(select a.linha, j.codmer from"
                          " (select ctid as linha, codmer as produto, to_jsonb(x) as chave,"
                          "   row_number() over (partition by codmer, to_jsonb(x) order by ctid) n from %1 x"
                          "  where x.codmer in (select sobrevivente from mesclagem.grupo where rodada = $1 and ordem between $3 and $4 and "
                          "ordem = any($2::bigint[]))) a"
                          " join (select g.sobrevivente as produto, %5 as chave, %4 as codmer,"
                          "   row_number() over (partition by g.sobrevivente, %5 order by %4) n"
                          "  from %2 join mesclagem.grupo g using (rodada, ordem) where j.rodada = $1 and j.ordem between $3 and $4 and "
                          "j.ordem = any($2::bigint[])%3) j"
                          " on j.produto = a.produto and j.chave = a.chave and j.n = a.n) p")
        .arg(tabela, diario, filtro, codmer, chave);
}

// The technician's name of a table the journal covers, then the table's own.
QString NomeTabela(const QString& tabela)
{
    const QString nome
        = tabela.compare(Regras::tabelaPrecos(), Qt::CaseInsensitive) == 0 ? QStringLiteral("preços") : textos::NomeTabelaItens(tabela);
    return QStringLiteral("%1 (%2)").arg(nome, tabela);
}

bool ExisteTabela(ConexaoPg& c, const QString& tabela)
{
    return c.executa(QStringLiteral("select to_regclass($1) is not null"), {tabela}).texto(0, 0) == u"t";
}

// The undo of some groups of a run in one transaction. A whole run goes a chunk at a time, each in one transaction of
// a few set-based statements; a chunk that meets a conflict is rolled back and its groups undone one by one, by the
// very same statements over a single group, so that each conflicting group is found and reported with its reason.
class Desfazimento {
public:
    Desfazimento(ConexaoPg& c, qint64 rodada) : c_(c), rodada_(rodada) {}

    struct Feito {
        int mesclados = 0; // groups with duplicates undone
        int jaDesfeitos = 0; // groups with duplicates found undone already
        QStringList recusados;
    };

    Feito desfaz(const QList<qint64>& ordens)
    {
        Feito feito;
        if (ordens.size() > 1) {
            try {
                return tenta(ordens);
            } catch (const Conflito&) {
            } catch (const dados::ErroAmbiente&) {
                throw;
            } catch (const dados::ErroBanco&) {
            }
        }
        for (qint64 ordem : ordens) {
            try {
                const Feito um = tenta({ordem});
                feito.mesclados += um.mesclados;
                feito.jaDesfeitos += um.jaDesfeitos;
            } catch (const Conflito& conflito) {
                feito.recusados << QStringLiteral("%1 (grupo %2): %3").arg(codbar(ordem)).arg(ordem).arg(conflito.motivo);
            } catch (const dados::ErroAmbiente&) {
                throw;
            } catch (const dados::ErroBanco& e) {
                // A trigger, a constraint or a privilege of the store refused: the group stays as it is, with the reason.
                feito.recusados << QStringLiteral("%1 (grupo %2): o banco recusou: %3").arg(codbar(ordem)).arg(ordem).arg(e.motivo());
            }
        }
        return feito;
    }

private:
    QString codbar(qint64 ordem)
    {
        return c_.executa(QStringLiteral("select codbar from mesclagem.grupo where rodada = $1 and ordem = $2"), {rodada_, ordem})
            .texto(0, 0);
    }

    Feito tenta(const QList<qint64>& pedidos)
    {
        Feito feito;
        dados::Transacao transacao(c_);
        // Only the groups not undone yet, locked against a second undo running at the same time.
        const dados::Resultado g = c_.executa(
            QStringLiteral("select g.ordem, exists (select 1 from mesclagem.produto d where d.rodada = g.rodada and d.ordem = g.ordem),"
                           " g.desfeito is not null from mesclagem.grupo g where g.rodada = $1 and g.ordem between $3 and $4 and g.ordem = "
                           "any($2::bigint[])"
                           " order by g.ordem for update"),
            {rodada_, dados::ListaSql(pedidos), *std::min_element(pedidos.begin(), pedidos.end()),
             *std::max_element(pedidos.begin(), pedidos.end())});
        QList<qint64> ordens;
        for (int i = 0; i < g.linhas(); ++i) {
            const bool mesclado = g.texto(i, 1) == u"t";
            if (g.texto(i, 2) == u"t") {
                feito.jaDesfeitos += int(mesclado);
                continue;
            }
            ordens << g.inteiro(i, 0);
            feito.mesclados += int(mesclado);
        }
        if (ordens.isEmpty())
            return feito;
        // The range besides the list: the journal's block-range index finds rows by range, not by list.
        const Parametros grupos = {rodada_, dados::ListaSql(ordens), ordens.first(), ordens.last()};
        const QString destes = QStringLiteral("rodada = $1 and ordem between $3 and $4 and ordem = any($2::bigint[])");

        c_.executa(QStringLiteral("select count(*) from (select 1 from mercador where cod in"
                                  " (select sobrevivente from mesclagem.grupo where %1) for update) x")
                       .arg(destes),
                   grupos);
        const dados::Resultado s = c_.executa(
            QStringLiteral(
                "select g.sobrevivente, p.cod is null, p.codbar from mesclagem.grupo g left join mercador p on p.cod = g.sobrevivente"
                " where g.%1 and (p.cod is null or p.codbar is distinct from g.codbar) order by g.ordem limit 1")
                .arg(destes),
            grupos);
        if (s.linhas() > 0 && s.texto(0, 1) == u"t")
            throw Conflito{QStringLiteral("o produto que ficou (código %1) foi apagado depois da mesclagem").arg(s.inteiro(0, 0))};
        if (s.linhas() > 0)
            throw Conflito{QStringLiteral("o produto que ficou (código %1) mudou de código de barras depois da mesclagem (agora \"%2\")")
                               .arg(s.inteiro(0, 0))
                               .arg(s.texto(0, 2))};
        const dados::Resultado reusados = c_.executa(
            QStringLiteral("select string_agg(p.cod::text, ', ' order by p.cod) from mesclagem.produto d join mercador p on p.cod = d.cod"
                           " where d.%1")
                .arg(destes),
            grupos);
        if (!reusados.nulo(0, 0))
            throw Conflito{
                QStringLiteral("o código %1 de um produto apagado voltou a ser usado por outro produto").arg(reusados.texto(0, 0))};

        c_.executa(QStringLiteral("insert into mercador select r.* from mesclagem.produto d"
                                  " cross join lateral json_populate_record(null::mercador, d.linha) r where d.%1 order by d.cod")
                       .arg(destes),
                   grupos);
        c_.executa(QStringLiteral("insert into %1 select r.* from mesclagem.preco d"
                                  " cross join lateral json_populate_record(null::%1, d.linha) r where d.%2")
                       .arg(Regras::tabelaPrecos(), destes),
                   grupos);

        const dados::Resultado tabelas = c_.executa(
            QStringLiteral(
                "select tabela, sum(cardinality(codmers)), min(ordem) from mesclagem.repontado where %1 group by tabela order by tabela")
                .arg(destes),
            grupos);
        for (int i = 0; i < tabelas.linhas(); ++i) {
            const QString tabela = tabelas.texto(i, 0);
            const qint64 esperadas = tabelas.inteiro(i, 1);
            const qint64 voltaram = volta(tabela, grupos);
            if (voltaram != esperadas)
                throw Conflito{
                    QStringLiteral("%1 de %2 linha(s) de %3 passadas para o produto %4 não apontam mais para ele "
                                   "(foram alteradas ou apagadas depois da mesclagem)")
                        .arg(esperadas - voltaram)
                        .arg(esperadas)
                        .arg(NomeTabela(tabela))
                        .arg(c_.executa(QStringLiteral("select sobrevivente from mesclagem.grupo where rodada = $1 and ordem = $2"),
                                        {rodada_, tabelas.inteiro(i, 2)})
                                 .inteiro(0, 0))};
        }

        // The extra barcodes the run added go; one deleted or moved since is simply no longer there to remove.
        const Identidade& extras = identidade(QStringLiteral("mercodbar"));
        if (extras.juncao.isEmpty())
            c_.executa(QStringLiteral("delete from mercodbar t using %1 where t.ctid = p.linha")
                           .arg(Pares(QStringLiteral("mercodbar"), QStringLiteral("mesclagem.codigo_extra j"), {},
                                      QStringLiteral("j.chave"), QStringLiteral("null::bigint"))),
                       grupos);
        else
            c_.executa(QStringLiteral("delete from mercodbar t using mesclagem.codigo_extra j join mesclagem.grupo g using (rodada, ordem)"
                                      " where j.rodada = $1 and j.ordem between $3 and $4 and j.ordem = any($2::bigint[]) and %1 and "
                                      "t.codmer = g.sobrevivente")
                           .arg(extras.juncao),
                       grupos);

        c_.executa(QStringLiteral("update mercador p set codpad = a.codpad, codtam = a.codtam, filtro = a.filtro from mesclagem.grupo g"
                                  " cross join lateral jsonb_populate_record(null::mercador,"
                                  "  jsonb_build_object('codpad', g.antes_codpad, 'codtam', g.antes_codtam, 'filtro', g.antes_filtro)) a"
                                  " where g.%1 and p.cod = g.sobrevivente")
                       .arg(destes),
                   grupos);
        c_.executa(
            QStringLiteral("update mesclagem.grupo set desfeito = clock_timestamp(), desfeito_por = current_user where %1").arg(destes),
            grupos);
        transacao.commit();
        return feito;
    }

    // Points the groups' journalled rows of `tabela` back at their old product, only where they still point at their
    // group's survivor; answers how many did.
    qint64 volta(const QString& tabela, const Parametros& grupos)
    {
        const Identidade& id = identidade(tabela);
        const Parametros p = {grupos[0], grupos[1], grupos[2], grupos[3], tabela};
        if (id.juncao.isEmpty())
            return c_
                .executa(QStringLiteral("update %1 t set codmer = p.codmer from %2 where t.ctid = p.linha")
                             .arg(tabela,
                                  Pares(tabela, QStringLiteral("mesclagem.repontado j ") + id.desdobra,
                                        QStringLiteral(" and j.tabela = $5"), QStringLiteral("k.linha"), QStringLiteral("k.codmer"))),
                         p)
                .linhasAfetadas();
        return c_
            .executa(QStringLiteral(
                         "update %1 t set codmer = k.codmer from mesclagem.repontado j join mesclagem.grupo g using (rodada, ordem) %3"
                         " where j.rodada = $1 and j.ordem between $3 and $4 and j.ordem = any($2::bigint[]) and j.tabela = $5 and %2 and "
                         "t.codmer = g.sobrevivente")
                         .arg(tabela, id.juncaoK, id.desdobra),
                     p)
            .linhasAfetadas();
    }

    const Identidade& identidade(const QString& tabela)
    {
        auto it = identidades_.find(tabela);
        if (it == identidades_.end())
            it = identidades_.insert(tabela, IdentidadeDe(c_, tabela));
        return *it;
    }

    ConexaoPg& c_;
    const qint64 rodada_;
    QMap<QString, Identidade> identidades_;
};

} // namespace

QList<RodadaDiario> ListaRodadas(ConexaoPg& c)
{
    QList<RodadaDiario> rodadas;
    if (!Diario::existe(c))
        return rodadas;
    const dados::Resultado r = c.executa(QStringLiteral(
        "select r.id, to_char(r.inicio, 'DD/MM/YYYY HH24:MI:SS'), to_char(r.fim, 'DD/MM/YYYY HH24:MI:SS'), r.usuario_banco,"
        " r.usuario_sistema, r.maquina, r.versao_programa, r.codbar, r.tirar_cores, r.tirar_tamanhos, r.desfecho, r.mensagem,"
        " (select count(distinct p.ordem) from mesclagem.produto p where p.rodada = r.id),"
        " (select count(distinct p.ordem) from mesclagem.produto p join mesclagem.grupo g using (rodada, ordem)"
        "  where p.rodada = r.id and g.desfeito is not null),"
        " (select count(*) from mesclagem.grupo g where g.rodada = r.id),"
        " (select count(*) from mesclagem.grupo g where g.rodada = r.id and g.desfeito is not null)"
        " from mesclagem.rodada r order by r.id desc"));
    for (int i = 0; i < r.linhas(); ++i) {
        RodadaDiario d;
        d.id = r.inteiro(i, 0);
        d.inicio = r.texto(i, 1);
        d.fim = r.texto(i, 2);
        d.usuarioBanco = r.texto(i, 3);
        d.usuarioSistema = r.texto(i, 4);
        d.maquina = r.texto(i, 5);
        d.versao = r.texto(i, 6);
        QStringList opcoes = {r.nulo(i, 7) ? QStringLiteral("todos os códigos") : QStringLiteral("código %1").arg(r.texto(i, 7))};
        if (r.texto(i, 8) == u"t")
            opcoes << QStringLiteral("tirar cores");
        if (r.texto(i, 9) == u"t")
            opcoes << QStringLiteral("tirar tamanhos");
        d.opcoes = opcoes.join(QStringLiteral(", "));
        d.desfecho = r.texto(i, 10);
        d.mensagem = r.texto(i, 11);
        d.mesclados = r.inteiro(i, 12);
        d.desfeitos = r.inteiro(i, 13);
        d.grupos = r.inteiro(i, 14);
        d.gruposDesfeitos = r.inteiro(i, 15);
        d.estado = d.gruposDesfeitos == 0 ? EstadoAplicada : d.gruposDesfeitos == d.grupos ? EstadoDesfeita : EstadoDesfeitaEmParte;
        rodadas << d;
    }
    return rodadas;
}

QString TextoRodadas(const QList<RodadaDiario>& rodadas)
{
    if (rodadas.isEmpty())
        return QStringLiteral("Nenhuma mesclagem foi gravada com diário neste banco.\n");
    QStringList linhas
        = {QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
               .arg(QStringLiteral("nº").rightJustified(4), QStringLiteral("início").leftJustified(19),
                    QStringLiteral("quem").leftJustified(28), QStringLiteral("opções").leftJustified(34),
                    QStringLiteral("mesclados").rightJustified(9), QStringLiteral("desfecho").leftJustified(12), QStringLiteral("estado"))};
    for (const RodadaDiario& r : rodadas) {
        const QString quem = QStringLiteral("%1 (%2@%3)").arg(r.usuarioBanco, r.usuarioSistema, r.maquina);
        QString estado = r.estado;
        if (r.estado == EstadoDesfeitaEmParte)
            estado += QStringLiteral(" (%1 de %2 grupos)").arg(r.desfeitos).arg(r.mesclados);
        linhas << QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                      .arg(QString::number(r.id).rightJustified(4), r.inicio.leftJustified(19), quem.leftJustified(28),
                           r.opcoes.leftJustified(34), QString::number(r.mesclados).rightJustified(9), r.desfecho.leftJustified(12),
                           estado);
        if (!r.mensagem.isEmpty())
            linhas << QStringLiteral("      mensagem: ") + QString(r.mensagem).replace(u'\n', u' ');
    }
    linhas << QString()
           << QStringLiteral("Para desfazer: --desfazer Nº (a execução toda) ou --desfazer Nº --codbar CÓDIGO (um grupo);"
                             " com --simular, só mostra o que seria desfeito.");
    return linhas.join(u'\n') + u'\n';
}

QList<GrupoDiario> GruposDaRodada(ConexaoPg& c, qint64 rodada)
{
    QList<GrupoDiario> grupos;
    if (!Diario::existe(c))
        return grupos;
    const dados::Resultado r = c.executa(QStringLiteral("select g.ordem, g.codbar, g.codpad, g.codtam, g.sobrevivente,"
                                                        " string_agg(p.cod::text, ',' order by p.cod), g.desfeito is not null"
                                                        " from mesclagem.grupo g join mesclagem.produto p using (rodada, ordem)"
                                                        " where g.rodada = $1 group by g.ordem, g.codbar, g.codpad, g.codtam,"
                                                        " g.sobrevivente, g.desfeito order by g.ordem"),
                                         {rodada});
    for (int i = 0; i < r.linhas(); ++i)
        grupos << GrupoDiario{r.inteiro(i, 0), r.texto(i, 1), r.texto(i, 2),        r.texto(i, 3),
                              r.inteiro(i, 4), r.texto(i, 5), r.texto(i, 6) == u"t"};
    return grupos;
}

ResultadoDesfazer Desfaz(ConexaoPg& c, qint64 rodada, const QString& codbar, const std::function<void(int, int)>& andamento)
{
    ResultadoDesfazer resultado;
    resultado.rodada = rodada;
    resultado.codbar = codbar;
    if (!Diario::existe(c))
        throw dados::ErroBanco(
            QStringLiteral("Este banco não tem diário de mesclagens: nenhuma execução foi gravada com diário, nada a desfazer."));
    if (c.executa(QStringLiteral("select count(*) from mesclagem.rodada where id = $1"), {rodada}).inteiro(0, 0) == 0)
        throw dados::ErroBanco(QStringLiteral("A execução %1 não está no diário deste banco. Veja as execuções com --diario.").arg(rodada));
    const QVariant filtro = codbar.isEmpty() ? QVariant() : QVariant(codbar);
    const int total
        = int(c.executa(QStringLiteral("select count(*) from mesclagem.grupo where rodada = $1 and ($2::text is null or codbar = $2)"),
                        {rodada, filtro})
                  .inteiro(0, 0));
    if (total == 0 && !codbar.isEmpty())
        throw dados::ErroBanco(
            QStringLiteral("O código de barras \"%1\" não foi mesclado na execução %2. Veja os grupos dela com --diario.")
                .arg(codbar)
                .arg(rodada));

    Desfazimento desfazimento(c, rodada);
    int feitos = 0;
    // Reverse order: the last group merged is the first undone.
    qint64 antesDe = std::numeric_limits<qint64>::max();
    for (;;) {
        const dados::Resultado r = c.executa(QStringLiteral("select ordem from mesclagem.grupo where rodada = $1"
                                                            " and ($2::text is null or codbar = $2) and ordem < $3"
                                                            " order by ordem desc limit %1")
                                                 .arg(GruposPorLeitura),
                                             {rodada, filtro, antesDe});
        if (r.linhas() == 0)
            break;
        QList<qint64> ordens;
        for (int i = 0; i < r.linhas(); ++i)
            ordens << r.inteiro(i, 0);
        antesDe = ordens.last();
        const Desfazimento::Feito feito = desfazimento.desfaz(ordens);
        resultado.desfeitos += feito.mesclados;
        resultado.jaDesfeitos += feito.jaDesfeitos;
        resultado.recusados += feito.recusados;
        feitos += int(ordens.size());
        if (andamento)
            andamento(feitos, total);
    }
    resultado.verificacao = Verifica(c, rodada);
    resultado.verificada = true;
    return resultado;
}

QString TextoDesfazer(const ResultadoDesfazer& r, bool simulacao)
{
    QStringList linhas;
    const QString alvo = r.codbar.isEmpty() ? QStringLiteral("execução %1").arg(r.rodada)
                                            : QStringLiteral("código de barras \"%1\" da execução %2").arg(r.codbar).arg(r.rodada);
    linhas << (simulacao ? QStringLiteral("Simulação do desfazimento (%1): o que seria desfeito:").arg(alvo)
                         : QStringLiteral("Desfazimento (%1):").arg(alvo));
    linhas << QStringLiteral("  grupos desfeitos: %1").arg(r.desfeitos);
    if (r.jaDesfeitos > 0)
        linhas << QStringLiteral("  grupos que já estavam desfeitos: %1").arg(r.jaDesfeitos);
    linhas << QStringLiteral("  grupos que ficaram como estavam (conflito com o que mudou depois): %1").arg(r.recusados.size());
    for (const QString& recusa : r.recusados)
        linhas << QStringLiteral("    ") + recusa;
    if (r.verificada)
        for (const QString& l : TextoVerificacao(r.verificacao))
            linhas << QStringLiteral("  ") + l;
    return linhas.join(u'\n') + u'\n';
}

namespace {

// "1, 5,3, 5" as the array literal "{1,3,5}"; none when an item is not a whole number.
std::optional<QString> ListaSemRepetidos(const QString& texto)
{
    QList<qint64> numeros;
    for (QStringView item : QStringView(texto).split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        numeros << item.trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    std::sort(numeros.begin(), numeros.end());
    numeros.erase(std::unique(numeros.begin(), numeros.end()), numeros.end());
    return dados::ListaSql(numeros);
}

struct Achado {
    qint64 orfas = 0; // rows pointing at a product the run deleted
    qint64 faltam = 0; // re-pointed rows gone since
};

// One table's check: `repontadas` reads the run's journalled rows of it (alias j, unfolded as k) for the parameters
// `p`; `apagados` lists the products the run deleted that are still gone.
Achado VerificaTabela(ConexaoPg& c, const QString& tabela, const QString& repontadas, const Parametros& p, const QString& apagados)
{
    const bool precos = tabela == Regras::tabelaPrecos();
    const Identidade id = precos ? Identidade{tabela, {}, {}, {}, {}, {}, {}, {}} : IdentidadeDe(c, tabela);
    // The list is the side hashed, and each row costs one probe.
    const dados::Resultado tipo = c.executa(Regras::consultaTipoCodmer(), {tabela});
    const QString naLista = tipo.linhas() > 0
        ? Regras::emLista(QStringLiteral("t.codmer"), apagados.mid(1, apagados.size() - 2), tipo.texto(0, 0))
        : QString();
    static const QStringList inteiros = {QStringLiteral("smallint"), QStringLiteral("integer"), QStringLiteral("bigint")};
    if (!precos && !naLista.isEmpty() && id.colunas.size() == 1 && inteiros.contains(id.colunas.first().tipo)) {
        // A key of one whole-number column: the run's keys come back as a list too, and one plain scan of the table
        // probes both lists, which costs less than joining it to the keys unfolded from the journal. Past a bound
        // the list would cost the tool's memory, and the join below is taken instead.
        const ColunaChave& col = id.colunas.first();
        const QString linhasDiario = repontadas.arg(QString());
        if (c.executa(QStringLiteral("select coalesce(sum(cardinality(j.codmers)), 0) from %1").arg(linhasDiario), p).inteiro(0, 0)
            <= ChavesNaLista) {
            // Read as the text of the journal's arrays: unfolding them and sorting out repeats costs the server more
            // than the tool.
            const std::optional<QString> chaves = ListaSemRepetidos(
                c.executa(QStringLiteral("select coalesce(string_agg(trim(both '[]' from (j.chaves->%1)::text), ','), '') from %2")
                              .arg(col.literal, linhasDiario),
                          p)
                    .texto(0, 0));
            if (chaves) {
                // A parameter of a statement planned once is folded in as a constant, which the server hashes.
                const dados::Resultado r
                    = c.executa(QStringLiteral("select count(*) filter (where %2), count(*) filter (where t.%3 = any($1::%4[])),"
                                               " cardinality($1::%4[]) from %1 t")
                                    .arg(tabela, naLista, col.identificador, col.tipo),
                                {*chaves});
                return {r.inteiro(0, 0), r.inteiro(0, 2) - r.inteiro(0, 1)};
            }
        }
    }
    if (!precos && !id.juncao.isEmpty() && !naLista.isEmpty()) {
        // One scan of the table answers both, its rows probing the run's keys (hashed: there are fewer of them) and
        // the list; a key no row matched is a row gone.
        const dados::Resultado r = c.executa(QStringLiteral("select count(*) filter (where %3), count(*) filter (where t.ctid is null)"
                                                            " from %1 t full join (select distinct %4 from %2) k on %5")
                                                 .arg(tabela, repontadas.arg(id.desdobra), naLista, id.chaveTipada, id.juncaoTipada),
                                             p);
        return {r.inteiro(0, 0), r.inteiro(0, 1)};
    }
    Achado a;
    a.orfas = (naLista.isEmpty() ? c.executa(QStringLiteral("select count(*) from %1 t join (select distinct unnest($1::bigint[]) as cod) d"
                                                            " on t.codmer = d.cod")
                                                 .arg(tabela),
                                             {apagados})
                                 : c.executa(QStringLiteral("select count(*) from %1 t where %2").arg(tabela, naLista)))
                  .inteiro(0, 0);
    if (precos)
        return a;
    if (id.juncao.isEmpty()) {
        // Equal rows are interchangeable: a content journalled n times must be there n times among the survivors' rows.
        a.faltam = c.executa(QStringLiteral("with j as (select k.linha as chave, count(*) n from %2 group by k.linha),"
                                            " a as (select to_jsonb(t) chave, count(*) n from %1 t where t.codmer in"
                                            "  (select sobrevivente from mesclagem.grupo where rodada = $1) group by 1)"
                                            " select coalesce(sum(j.n - coalesce(a.n, 0)), 0) from j left join a using (chave)"
                                            " where j.n > coalesce(a.n, 0)")
                                 .arg(tabela, repontadas.arg(id.desdobra)),
                             p)
                       .inteiro(0, 0);
    } else if (naLista.isEmpty()) {
        a.faltam
            = c.executa(QStringLiteral("select count(*) from (select distinct %4 from %2 and not exists (select 1 from %1 t where %3)) x")
                            .arg(tabela, repontadas.arg(id.desdobra), id.juncaoK, id.chaveK),
                        p)
                  .inteiro(0, 0);
    }
    return a;
}

} // namespace

QStringList Verifica(ConexaoPg& c, qint64 rodada)
{
    // Right after a run the journal's statistics still describe it empty, and its newest block ranges are not in its
    // index yet: planned on those, the checks below would probe each table once per journal row, or read the whole
    // journal once per table. Neither is needed for a right answer, so a role that may not do them goes on without.
    // Only the columns the plans filter on are sampled: the keys' arrays would cost most and tell the planner nothing.
    for (const QString& preparo : {QStringLiteral("select brin_summarize_new_values('mesclagem.repontado_grupo')"),
                                   QStringLiteral("analyze mesclagem.repontado (rodada, tabela, ordem)")}) {
        try {
            c.executa(preparo);
        } catch (const dados::ErroAmbiente&) {
            throw;
        } catch (const dados::ErroBanco&) {
        }
    }
    // Each table's check hashes one side of a join; spilled to disk, it would cost more than the scan.
    dados::Transacao leitura(c);
    c.executa(QStringLiteral("set local work_mem = '256MB'"));
    QStringList achados;
    QStringList tabelas = Regras::tabelasItens();
    tabelas << Regras::tabelaPrecos();
    // Groups undone since, and the products the run deleted that are still gone: found once and handed to each
    // table's check as lists, which the server hashes (a subquery repeated per table would cost more than its scan).
    const QString desfeitos = c.executa(QStringLiteral("select coalesce(array_agg(ordem), '{}') from mesclagem.grupo"
                                                       " where rodada = $1 and desfeito is not null"),
                                        {rodada})
                                  .texto(0, 0);
    const QString apagados = c.executa(QStringLiteral("select coalesce(array_agg(d.cod), '{}') from mesclagem.produto d"
                                                      " where d.rodada = $1 and d.ordem not in (select unnest($2::bigint[]))"
                                                      " and not exists (select 1 from mercador p where p.cod = d.cod)"),
                                       {rodada, desfeitos})
                                 .texto(0, 0);
    const QString repontadas = QStringLiteral("mesclagem.repontado j %1 where j.rodada = $1 and j.tabela = $2"
                                              " and j.ordem not in (select unnest($3::bigint[]))");
    for (const QString& tabela : tabelas) {
        if (!ExisteTabela(c, tabela))
            continue;
        const auto [orfas, faltam] = VerificaTabela(c, tabela, repontadas, {rodada, tabela, desfeitos}, apagados);
        if (orfas > 0)
            achados << QStringLiteral("%1: %2 linha(s) apontam para produto apagado pela mesclagem").arg(NomeTabela(tabela)).arg(orfas);
        if (faltam > 0)
            achados
                << QStringLiteral("%1: %2 linha(s) passadas para o produto que ficou não existem mais").arg(NomeTabela(tabela)).arg(faltam);
    }
    leitura.commit();
    return achados;
}

QStringList TextoVerificacao(const QStringList& achados)
{
    if (achados.isEmpty())
        return {QStringLiteral("verificação: ok")};
    QStringList linhas = {QStringLiteral("verificação: encontrou problemas (confira estas tabelas):")};
    for (const QString& a : achados)
        linhas << QStringLiteral("  ") + a;
    return linhas;
}

} // namespace mesclagem
