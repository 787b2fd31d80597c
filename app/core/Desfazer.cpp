/*
 * Undoes a merge run recorded in the mesclagem tables, group by group, and lists such runs. Desfaz
 * walks the groups from last to first and hands each to Desfazimento, which puts back the deleted
 * products, their prices and the rows moved to the survivor, or refuses the whole group with a
 * reason. When the walk ends, Verifica compares the journal with the store's tables. What was
 * undone is marked in the journal itself, in the same transaction as the work, so an undo that
 * stopped midway can be run again and skips what is done.
 */
#include "app/core/Desfazer.h"

#include "app/core/Diario.h"
#include "app/core/Mesclagem.h"
#include "app/core/Regras.h"
#include "app/core/Textos.h"

#include <QMap>

#include <limits>

using dados::ConexaoPg;
using dados::Parametros;

namespace mesclagem {

namespace {

// Groups read from the journal at a time: a run of a million single products is never held whole.
constexpr int GruposPorLeitura = 1000;

// A group that cannot be undone as things stand: its transaction is rolled back and the reason reported.
struct Conflito {
    // Shown to the user as it stands, after the barcode and the group's number.
    QString motivo;
};

// How the journal's keys of one table meet the table's rows (alias t) through jsonb_populate_record (alias k).
struct Identidade {
    QString tabela;
    QString juncao; // "t.a = k.a and ..."; empty for a table without primary key, whose rows are matched whole
};

// Keys a and b give "t.a = k.a and t.b = k.b". With no key columns the join of an empty list is an
// empty string, which is the mark the callers test to choose matching by content.
Identidade IdentidadeDe(ConexaoPg& c, const QString& tabela)
{
    QStringList partes;
    for (const QString& col : Diario::colunasChave(c, tabela))
        partes << QStringLiteral("t.%1 = k.%1").arg(col);
    return {tabela, partes.join(QStringLiteral(" and "))};
}

// The rows of `tabela` journalled in `diario` (filtered by `filtro`, which names the journal alias j) paired one to
// one with the table's rows pointing at `produto`, for a table without primary key: equal rows are interchangeable,
// so the n-th journal row of a content takes the n-th table row of that content. Yields (linha = ctid, codmer).
QString Pares(const QString& tabela, const QString& diario, const QString& filtro, const QString& produto,
              const QString& codmer = QStringLiteral("codmer"))
{
    // With 3 equal rows journalled and 2 left in the table, numbers 1 and 2 pair up and the third
    // finds no partner, so volta() counts 2 of 3. The content compared includes codmer, so a
    // journalled row matches only if it was recorded as pointing at `produto`. The ctid is good
    // only inside the statement that reads it, as an update gives the row a new one; that is why
    // this is a subquery and not a list fetched beforehand.
    return QStringLiteral("(select a.linha, j.codmer from"
                          " (select ctid as linha, to_jsonb(x) as chave, row_number() over (partition by to_jsonb(x) order by ctid) n"
                          "  from %1 x where x.codmer = %4) a"
                          " join (select chave, %5 as codmer, row_number() over (partition by chave order by %5) n from %2 j where %3) j"
                          " on j.chave = a.chave and j.n = a.n) p")
        .arg(tabela, diario, filtro, produto, codmer);
}

// The technician's name of a table the journal covers, then the table's own.
QString NomeTabela(const QString& tabela)
{
    // Compared without regard to case, as PostgreSQL folds unquoted names to lower case and the
    // two spellings may differ.
    const QString nome = tabela.compare(Regras::tabelaPrecos(), Qt::CaseInsensitive) == 0 ? QStringLiteral("preços")
                                                                                          : textos::NomeTabelaItens(tabela);
    return QStringLiteral("%1 (%2)").arg(nome, tabela);
}

bool ExisteTabela(ConexaoPg& c, const QString& tabela)
{
    // to_regclass answers null for an unknown name instead of raising an error, so asking does not
    // abort a transaction in progress. The boolean arrives as the text "t" or "f".
    return c.executa(QStringLiteral("select to_regclass($1) is not null"), {tabela}).texto(0, 0) == u"t";
}

// Undoes groups of one run, one call of desfaz() per group and one transaction per call. Between
// calls it keeps only the table identities, so a refused group leaves nothing behind that affects
// the next. The connection is held by reference and must outlive the object.
class Desfazimento {
public:
    Desfazimento(ConexaoPg& c, qint64 rodada) : c_(c), rodada_(rodada) {}

    // Empty when undone; the reason otherwise. `jaDesfeito` when an earlier undo took it; `mesclado` when the group
    // had duplicates (otherwise only its product's colour, size and filter were at stake).
    QString desfaz(qint64 ordem, bool& jaDesfeito, bool& mesclado)
    {
        jaDesfeito = false;
        // Every way out before commit() drops the group's changes, so a conflict found halfway,
        // with products already inserted, still leaves the group as it was.
        dados::Transacao transacao(c_);
        const Parametros grupo = {rodada_, ordem};
        // "for update" holds the group's row until the transaction ends: a second undo running at
        // the same time waits here, then sees desfeito filled and skips the group. The exists
        // column tells whether the group deleted any product.
        const dados::Resultado g = c_.executa(
            QStringLiteral("select codbar, sobrevivente, desfeito is not null, exists (select 1 from mesclagem.produto d where d.rodada = g.rodada"
                           " and d.ordem = g.ordem) from mesclagem.grupo g where rodada = $1 and ordem = $2 for update"),
            grupo);
        mesclado = g.linhas() > 0 && g.texto(0, 3) == u"t";
        // A group no longer in the journal is treated like one already undone. In that case
        // `mesclado` is false, so the caller's count does not grow.
        if (g.linhas() == 0 || g.texto(0, 2) == u"t") {
            jaDesfeito = true;
            return {};
        }
        const QString codbar = g.texto(0, 0);
        const qint64 sobrevivente = g.inteiro(0, 1);
        try {
            desfazGrupo(grupo, codbar, sobrevivente);
        } catch (const Conflito& conflito) {
            // Leaving without a commit is what undoes the partial work; the text becomes an entry
            // in the caller's list of refusals.
            return conflito.motivo;
        } catch (const dados::ErroAmbiente&) {
            // Passed on instead of becoming a reason: this kind of error ends the whole walk,
            // while the errors caught below cost only their own group.
            throw;
        } catch (const dados::ErroBanco& e) {
            // A trigger, a constraint or a privilege of the store refused: the group stays as it is, with the reason.
            return QStringLiteral("o banco recusou: ") + e.motivo();
        }
        // The only path that keeps the changes. An empty reason is returned after it, so the
        // caller counts a group as undone only once it is committed.
        transacao.commit();
        return {};
    }

private:
    // The checks come first, then the deleted rows return, then the references move back, and the
    // mark in the journal closes the work. Throws Conflito when the store has changed in a way
    // that prevents an exact return.
    void desfazGrupo(const Parametros& grupo, const QString& codbar, qint64 sobrevivente)
    {
        // The lock keeps the survivor from being changed or deleted by others between these checks
        // and the end of the group's transaction.
        const dados::Resultado s = c_.executa(QStringLiteral("select codbar from mercador where cod = $1 for update"), {sobrevivente});
        if (s.linhas() == 0)
            throw Conflito{QStringLiteral("o produto que ficou (código %1) foi apagado depois da mesclagem").arg(sobrevivente)};
        // A different barcode means that the product was edited after the merge and may now stand
        // for something else, so taking rows from it is refused.
        if (s.texto(0, 0) != codbar)
            throw Conflito{QStringLiteral("o produto que ficou (código %1) mudou de código de barras depois da mesclagem (agora \"%2\")")
                               .arg(sobrevivente)
                               .arg(s.texto(0, 0))};
        // string_agg over no rows is null, so null means that every old code is still free. If
        // codes 12 and 15 are in use again, the text is "12, 15" and goes into the refusal.
        const dados::Resultado reusados = c_.executa(
            QStringLiteral("select string_agg(p.cod::text, ', ' order by p.cod) from mesclagem.produto d join mercador p on p.cod = d.cod"
                           " where d.rodada = $1 and d.ordem = $2"),
            grupo);
        if (!reusados.nulo(0, 0))
            throw Conflito{QStringLiteral("o código %1 de um produto apagado voltou a ser usado por outro produto").arg(reusados.texto(0, 0))};

        // The whole row comes back from its JSON, with its old code. A column added to mercador
        // since the journal was written has no key there and is inserted as null, not as its
        // default; if it does not accept null, the database refuses and the group is reported. The
        // products go in before the rows below are pointed at them.
        c_.executa(QStringLiteral("insert into mercador select r.* from mesclagem.produto d"
                                  " cross join lateral jsonb_populate_record(null::mercador, d.linha) r"
                                  " where d.rodada = $1 and d.ordem = $2 order by d.cod"),
                   grupo);
        // Follows the products, as the prices belong to them. The table's name is put into the
        // text because a parameter cannot stand for a table or a type.
        c_.executa(QStringLiteral("insert into %1 select r.* from mesclagem.preco d"
                                  " cross join lateral jsonb_populate_record(null::%1, d.linha) r where d.rodada = $1 and d.ordem = $2")
                       .arg(Regras::tabelaPrecos()),
                   grupo);

        // One line per table touched by the group, with the number of rows journalled there: this
        // is the count that volta() has to reach.
        const dados::Resultado tabelas = c_.executa(
            QStringLiteral("select tabela, count(*) from mesclagem.repontado where rodada = $1 and ordem = $2 group by tabela order by tabela"), grupo);
        for (int i = 0; i < tabelas.linhas(); ++i) {
            const QString tabela = tabelas.texto(i, 0);
            const qint64 esperadas = tabelas.inteiro(i, 1);
            const qint64 voltaram = volta(tabela, grupo, sobrevivente);
            // One missing row refuses the whole group. With 5 rows journalled and 3 still on the
            // survivor, the message says 2 of 5, and the 3 already moved return to the survivor
            // with the rollback.
            if (voltaram != esperadas)
                throw Conflito{QStringLiteral("%1 de %2 linha(s) de %3 passadas para o produto %5 não apontam mais para ele "
                                              "(foram alteradas ou apagadas depois da mesclagem)")
                                   .arg(esperadas - voltaram)
                                   .arg(esperadas)
                                   .arg(NomeTabela(tabela))
                                   .arg(sobrevivente)};
        }

        // The extra barcodes the run added go; one deleted or moved since is simply no longer there to remove.
        const Identidade& extras = identidade(QStringLiteral("mercodbar"));
        // Without a key the extra barcodes are paired by content, as in volta(). The delete needs
        // only the row's address, so a null stands in for the codmer that Pares yields. The count
        // is not checked in either branch: unlike the moved rows, a missing extra barcode is no
        // conflict.
        if (extras.juncao.isEmpty())
            c_.executa(QStringLiteral("delete from mercodbar t using %1 where t.ctid = p.linha")
                           .arg(Pares(QStringLiteral("mercodbar"), QStringLiteral("mesclagem.codigo_extra"),
                                      QStringLiteral("j.rodada = $1 and j.ordem = $2"), QStringLiteral("$3"), QStringLiteral("null::bigint"))),
                       {grupo[0], grupo[1], sobrevivente});
        else
            c_.executa(QStringLiteral("delete from mercodbar t using mesclagem.codigo_extra j"
                                      " cross join lateral jsonb_populate_record(null::mercodbar, j.chave) k"
                                      " where j.rodada = $1 and j.ordem = $2 and %1 and t.codmer = $3")
                           .arg(extras.juncao),
                       {grupo[0], grupo[1], sobrevivente});

        // Puts back the survivor's colour, size and filter as they were before the run. For a
        // group without duplicates this is the only change to the store. A key absent from the
        // `antes` JSON would come out as null and clear the column.
        c_.executa(QStringLiteral("update mercador p set codpad = a.codpad, codtam = a.codtam, filtro = a.filtro from mesclagem.grupo g"
                                  " cross join lateral jsonb_populate_record(null::mercador, g.antes) a"
                                  " where g.rodada = $1 and g.ordem = $2 and p.cod = g.sobrevivente"),
                   grupo);
        // Committed together with the work above, so the mark and the restored rows cannot
        // disagree. This is the column that desfaz() tests on a later run.
        c_.executa(QStringLiteral("update mesclagem.grupo set desfeito = clock_timestamp(), desfeito_por = current_user"
                                  " where rodada = $1 and ordem = $2"),
                   grupo);
    }

    // Points the group's journalled rows of `tabela` back at their old product, only where they still point at the
    // survivor; answers how many did.
    qint64 volta(const QString& tabela, const Parametros& grupo, qint64 sobrevivente)
    {
        // Both forms demand that the row still point at the survivor. By key, a row edited in
        // other columns still returns; by content, an edit to any column makes it a different row,
        // and it counts as missing.
        const Identidade& id = identidade(tabela);
        if (id.juncao.isEmpty())
            return c_.executa(QStringLiteral("update %1 t set codmer = p.codmer from %2 where t.ctid = p.linha")
                                  .arg(tabela, Pares(tabela, QStringLiteral("mesclagem.repontado"),
                                                     QStringLiteral("j.rodada = $1 and j.ordem = $2 and j.tabela = $3"), QStringLiteral("$4"))),
                              {grupo[0], grupo[1], tabela, sobrevivente})
                .linhasAfetadas();
        return c_.executa(QStringLiteral("update %1 t set codmer = j.codmer from mesclagem.repontado j"
                                         " cross join lateral jsonb_populate_record(null::%1, j.chave) k"
                                         " where j.rodada = $1 and j.ordem = $2 and j.tabela = $3 and %2 and t.codmer = $4")
                              .arg(tabela, id.juncao),
                          {grupo[0], grupo[1], tabela, sobrevivente})
            .linhasAfetadas();
    }

    // Reads a table's key once and reuses it for the following groups, since the same tables come
    // up again and again. The reference stays valid while others are added: entries are not
    // removed and the map is not shared.
    const Identidade& identidade(const QString& tabela)
    {
        auto it = identidades_.find(tabela);
        if (it == identidades_.end())
            it = identidades_.insert(tabela, IdentidadeDe(c_, tabela));
        return *it;
    }

    ConexaoPg& c_;
    const qint64 rodada_;
    // By table name as the journal or the caller spells it; an entry with an empty juncao is a
    // valid answer and is not looked up again.
    QMap<QString, Identidade> identidades_;
};

} // namespace

// Newest run first. A database without a journal gives an empty list, not an error.
QList<RodadaDiario> ListaRodadas(ConexaoPg& c)
{
    QList<RodadaDiario> rodadas;
    if (!Diario::existe(c))
        return rodadas;
    // Columns 12 and 13 count distinct groups among the deleted products: a group that lost 3
    // products has 3 rows in mesclagem.produto and counts once, and a group without duplicates is
    // left out. Columns 14 and 15 count the run's groups of both kinds. The reads below go by
    // position, so a column added in the middle shifts them.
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
        // A null barcode in the journal means that the run covered all of them.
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
        const qint64 grupos = r.inteiro(i, 14);
        const qint64 gruposDesfeitos = r.inteiro(i, 15);
        // Decided on groups of both kinds: 0 undone of 10 is applied, 4 of 10 is partly undone, 10
        // of 10 is undone. Zero is tested first, so a run with no groups reads as applied and not
        // as undone.
        d.estado = gruposDesfeitos == 0 ? EstadoAplicada : gruposDesfeitos == grupos ? EstadoDesfeita : EstadoDesfeitaEmParte;
        rodadas << d;
    }
    return rodadas;
}

QString TextoRodadas(const QList<RodadaDiario>& rodadas)
{
    if (rodadas.isEmpty())
        return QStringLiteral("Nenhuma mesclagem foi gravada com diário neste banco.\n");
    // The widths here and in the rows below must stay the same for the columns to line up. The
    // dates take exactly 19 characters; a longer value in another column is not cut, it pushes the
    // rest of its line to the right.
    QStringList linhas = {QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                              .arg(QStringLiteral("nº").rightJustified(4), QStringLiteral("início").leftJustified(19),
                                   QStringLiteral("quem").leftJustified(28), QStringLiteral("opções").leftJustified(34),
                                   QStringLiteral("mesclados").rightJustified(9), QStringLiteral("desfecho").leftJustified(12),
                                   QStringLiteral("estado"))};
    for (const RodadaDiario& r : rodadas) {
        const QString quem = QStringLiteral("%1 (%2@%3)").arg(r.usuarioBanco, r.usuarioSistema, r.maquina);
        QString estado = r.estado;
        // The counts shown are of groups that had duplicates, as in the "mesclados" column.
        if (r.estado == EstadoDesfeitaEmParte)
            estado += QStringLiteral(" (%1 de %2 grupos)").arg(r.desfeitos).arg(r.mesclados);
        linhas << QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                      .arg(QString::number(r.id).rightJustified(4), r.inicio.leftJustified(19), quem.leftJustified(28),
                           r.opcoes.leftJustified(34), QString::number(r.mesclados).rightJustified(9), r.desfecho.leftJustified(12), estado);
        // Line breaks become spaces so that a message takes a single line; the copy is needed
        // because replace() changes the string it is called on.
        if (!r.mensagem.isEmpty())
            linhas << QStringLiteral("      mensagem: ") + QString(r.mensagem).replace(u'\n', u' ');
    }
    linhas << QString() << QStringLiteral("Para desfazer: --desfazer Nº (a execução toda) ou --desfazer Nº --codbar CÓDIGO (um grupo);"
                                          " com --simular, só mostra o que seria desfeito.");
    return linhas.join(u'\n') + u'\n';
}

// Groups that deleted no product do not appear, because the inner join finds nothing for them. The
// deleted codes come as one text in ascending order, such as "12,15".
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
        grupos << GrupoDiario{r.inteiro(i, 0), r.texto(i, 1), r.texto(i, 2), r.texto(i, 3), r.inteiro(i, 4), r.texto(i, 5), r.texto(i, 6) == u"t"};
    return grupos;
}

// A missing journal, an unknown run or a barcode outside the run throws before anything is
// changed. After that, a group that cannot be undone is only listed and the walk goes on; other
// errors leave through here and end it.
ResultadoDesfazer Desfaz(ConexaoPg& c, qint64 rodada, const QString& codbar, const std::function<void(int, int)>& andamento)
{
    ResultadoDesfazer resultado;
    resultado.rodada = rodada;
    resultado.codbar = codbar;
    if (!Diario::existe(c))
        throw dados::ErroBanco(QStringLiteral("Este banco não tem diário de mesclagens: nenhuma execução foi gravada com diário, nada a desfazer."));
    if (c.executa(QStringLiteral("select count(*) from mesclagem.rodada where id = $1"), {rodada}).inteiro(0, 0) == 0)
        throw dados::ErroBanco(QStringLiteral("A execução %1 não está no diário deste banco. Veja as execuções com --diario.").arg(rodada));
    // A null parameter switches the barcode filter off in the queries below, so the same text
    // serves the whole run and a single barcode. The cast to text gives the server a type for the
    // parameter even when it is null.
    const QVariant filtro = codbar.isEmpty() ? QVariant() : QVariant(codbar);
    const int total = int(c.executa(QStringLiteral("select count(*) from mesclagem.grupo where rodada = $1 and ($2::text is null or codbar = $2)"),
                                    {rodada, filtro})
                              .inteiro(0, 0));
    // Only a barcode that matches nothing is an error. A run recorded with no groups goes on and
    // reports zero undone.
    if (total == 0 && !codbar.isEmpty())
        throw dados::ErroBanco(
            QStringLiteral("O código de barras \"%1\" não foi mesclado na execução %2. Veja os grupos dela com --diario.").arg(codbar).arg(rodada));

    // One object for the whole walk, so that the table keys it has read serve all the groups.
    Desfazimento desfazimento(c, rodada);
    int feitos = 0;
    // Reverse order: the last group merged is the first undone.
    qint64 antesDe = std::numeric_limits<qint64>::max();
    // Each reading starts below the last group handled. If the groups are numbered 1 to 2500, the
    // readings bring 2500 to 1501, 1500 to 501 and 500 to 1, and a fourth, empty one ends the
    // loop.
    for (;;) {
        const dados::Resultado r = c.executa(QStringLiteral("select ordem, codbar from mesclagem.grupo where rodada = $1"
                                                            " and ($2::text is null or codbar = $2) and ordem < $3"
                                                            " order by ordem desc limit %1")
                                                 .arg(GruposPorLeitura),
                                             {rodada, filtro, antesDe});
        if (r.linhas() == 0)
            break;
        for (int i = 0; i < r.linhas(); ++i) {
            const qint64 ordem = r.inteiro(i, 0);
            bool jaDesfeito = false;
            bool mesclado = false;
            const QString motivo = desfazimento.desfaz(ordem, jaDesfeito, mesclado);
            // Tested before the reason, which is empty for a group skipped as already undone too.
            // Adding int(mesclado) leaves groups without duplicates out of both totals, while a
            // refusal is listed whichever kind it is.
            if (jaDesfeito)
                resultado.jaDesfeitos += int(mesclado);
            else if (motivo.isEmpty())
                resultado.desfeitos += int(mesclado);
            else
                resultado.recusados << QStringLiteral("%1 (grupo %2): %3").arg(r.texto(i, 1)).arg(ordem).arg(motivo);
            // Called for skipped and refused groups as well, so the count reaches the total at the
            // end.
            if (andamento)
                andamento(++feitos, total);
            // Moves down even when the group was refused; otherwise the next reading would bring
            // the same group again and the loop would not end.
            antesDe = ordem;
        }
    }
    // Looks at the whole run even when a single barcode was undone, so it can report problems in
    // groups that this call did not touch.
    resultado.verificacao = Verifica(c, rodada);
    resultado.verificada = true;
    return resultado;
}

// The refusals line is printed even at zero, so the reader sees that there was no conflict; the
// line for groups undone earlier appears only when there are some.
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
    // Without this flag an empty list of findings would read as a check that passed, even if none
    // had been made.
    if (r.verificada)
        for (const QString& l : TextoVerificacao(r.verificacao))
            linhas << QStringLiteral("  ") + l;
    return linhas.join(u'\n') + u'\n';
}

// Only reads, and answers one line per problem; an empty list means that none was found. Groups
// already undone are left out, since their products and rows are back where they were.
QStringList Verifica(ConexaoPg& c, qint64 rodada)
{
    QStringList achados;
    QStringList tabelas = Regras::tabelasItens();
    tabelas << Regras::tabelaPrecos();
    // The products the run deleted that are still gone, of groups not undone.
    const QString apagados = QStringLiteral("select d.cod from mesclagem.produto d join mesclagem.grupo g using (rodada, ordem)"
                                            " where d.rodada = $1 and g.desfeito is null and not exists (select 1 from mercador p where p.cod = d.cod)");
    for (const QString& tabela : tabelas) {
        // A table missing from this store is passed over, as counting in it would raise an error.
        if (!ExisteTabela(c, tabela))
            continue;
        const qint64 orfas = c.executa(QStringLiteral("select count(*) from %1 t where t.codmer in (%2)").arg(tabela, apagados), {rodada}).inteiro(0, 0);
        if (orfas > 0)
            achados << QStringLiteral("%1: %2 linha(s) apontam para produto apagado pela mesclagem").arg(NomeTabela(tabela)).arg(orfas);
        // The deleted prices have their own journal table, so they have no part in the search for
        // moved rows that follows.
        if (tabela == Regras::tabelaPrecos())
            continue;
        const Identidade id = IdentidadeDe(c, tabela);
        const QString doGrupo = QStringLiteral("mesclagem.repontado j join mesclagem.grupo g using (rodada, ordem)"
                                               " where j.rodada = $1 and j.tabela = $2 and g.desfeito is null");
        // With a key, a row counts as gone only if its key is nowhere in the table, whichever
        // product it points at now. Without one, equal contents are counted on both sides: 3
        // journalled and 1 found makes 2 gone, and none found makes 3, as the left join's null is
        // taken as zero. Contents with as many rows as journalled, or more, are filtered out, so a
        // surplus of one cannot hide the lack of another.
        const QString sumidas = id.juncao.isEmpty()
            ? QStringLiteral("with j as (select j.chave, count(*) n from %2 group by j.chave),"
                             " a as (select to_jsonb(t) chave, count(*) n from %1 t where t.codmer in"
                             "  (select sobrevivente from mesclagem.grupo where rodada = $1) group by 1)"
                             " select coalesce(sum(j.n - coalesce(a.n, 0)), 0) from j left join a using (chave) where j.n > coalesce(a.n, 0)")
                  .arg(tabela, doGrupo)
            : QStringLiteral("select count(*) from %2 and not exists (select 1 from %1 t,"
                             " jsonb_populate_record(null::%1, j.chave) k where %3)")
                  .arg(tabela, doGrupo, id.juncao);
        const qint64 faltam = c.executa(sumidas, {rodada, tabela}).inteiro(0, 0);
        if (faltam > 0)
            achados << QStringLiteral("%1: %2 linha(s) passadas para o produto que ficou não existem mais").arg(NomeTabela(tabela)).arg(faltam);
    }
    return achados;
}

// Gives separate lines without line breaks, so that the caller can indent them to fit its own
// text, as TextoDesfazer does.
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
