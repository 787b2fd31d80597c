/*
 * Drives the real main window against a seeded PostgreSQL test database and checks the
 * duplicate-merge preview it opens: its table, sorting, filters, totals, placement, saving and
 * early closing. A test clicks the simulate button, gets the preview back as a child of the main
 * window, and pumps events until the background reading has ended; only then do the model's rows
 * and the totals hold final values. Expected numbers come from rows the fixture inserts, so
 * changing that data means changing the assertions too. Saving runs through modal dialogs, which a
 * responder set up before the click answers. Several tests end by counting the products again, as
 * a preview must leave the database as it was.
 */
#include "app/core/dados/geral.h"
#include "app/core/regras/Regras.h"
#include "app/core/textos/TextosPrevia.h"
#include "app/gui/JanelaPrevia.h"
#include "app/gui/Unit1.h"

#include "tests/support/BancoTeste.h"
#include "tests/support/Modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using regras::TabelasItens;
using textos::ColunasPrevia;
using textos::CsvPrevia;

namespace {

// Runs the event loop in short slices until the condition holds or ms have passed. A plain sleep
// would not do: the window lives on this thread, and its queued events are delivered only while
// events are processed. The condition is called many times, and once more after the loop, so it
// must be repeatable and free of side effects.
template <typename Condicao>
bool espera(Condicao condicao, int ms = 20000)
{
    QElapsedTimer relogio;
    relogio.start();
    while (!condicao() && relogio.elapsed() < ms) {
        // Handles pending events for at most about 20 ms, so that a busy queue cannot keep the
        // loop from looking at the clock.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // Asked again instead of returning true or false by the clock, so a condition met in the very
    // last slice still counts as success.
    return condicao();
}

// Seeds five products: 1 and 9 share barcode 789, 4 and 10 share 100, and 3 stands alone with 555.
// In both groups the higher code stays, so 9 replaces 1 and 10 replaces 4. The sales order items
// are two for product 1 and one for product 4, which gives the 2, 1 and total of 3 the tests
// expect.
class PreviaDaJanela : public BancoTeste {
protected:
    void SetUp() override
    {
        // The base goes first, since the configuration written below needs the server and database
        // name, and the inserts need the database itself.
        BancoTeste::SetUp();
        // Qt by default asks the application to quit when its last window closes. These tests open
        // and close windows while the same application object goes on serving the next test.
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(pasta_.isValid());
        escreveConfig(pasta_.path(), servidor(), nomeBanco());
        // Two groups whose survivors sort differently as text and as numbers (10 and 9), and one single product.
        executa(QStringLiteral("insert into mercador (cod, codbar, codpad, codtam, mer) values"
                               " (1, '789', 'AZ', null, 'camisa azul'), (9, '789', 'AZ', null, 'camisa azul; nova'),"
                               " (4, '100', null, null, 'meia'), (10, '100', null, null, 'meia \"fina\" de algodão'),"
                               " (3, '555', null, null, 'boné');"
                               "insert into itepedsa (codmer, qua) values (1, 2), (1, 3), (4, 1);"
                               "insert into itetabpr (codtabpre, codmer, valven) values (1, 1, 9.9), (1, 9, 9.9)"));
        // Points the main window at the folder holding the configuration just written; this has to
        // happen before a test clicks the simulate button.
        janela_.Edit1->setText(pasta_.path());
        janela_.show();
    }
    // click() runs the connected slot before returning, so the preview can be looked up right
    // away, though it is normally still reading. The result is null if no window was opened, hence
    // the check in each test. The main window owns the preview, and an earlier one still alive
    // could be found in place of the new one.
    JanelaPrevia* abre()
    {
        janela_.btSimular->click();
        return janela_.findChild<JanelaPrevia*>();
    }

    // Declared before the window so that it is destroyed after it: members go in reverse order,
    // and the folder outlasts the window that was pointed at it.
    QTemporaryDir pasta_;
    TForm1 janela_;
};

TEST_F(PreviaDaJanela, SimularMostraOsGruposOrdenaFiltraESalva)
{
    JanelaPrevia* previa = abre();
    ASSERT_NE(previa, nullptr);
    EXPECT_TRUE(previa->isVisible());
    ASSERT_TRUE(espera([&] { return previa->concluida(); }));

    QAbstractItemModel* m = previa->modelo();
    ASSERT_EQ(m->rowCount(), 2);
    // Column positions in the table: the code that stays, the codes that leave, and the first of
    // the item table counts.
    const int fica = 3;
    const int saem = 5;
    const int itepedsa = 7;
    EXPECT_EQ(m->headerData(fica, Qt::Horizontal).toString(), QStringLiteral("Fica"));
    // The run's order: by barcode.
    EXPECT_EQ(m->index(0, 0).data().toString(), QStringLiteral("100"));
    EXPECT_EQ(m->index(0, fica).data().toString(), QStringLiteral("10"));
    EXPECT_EQ(m->index(0, saem).data().toString(), QStringLiteral("4"));
    EXPECT_EQ(m->index(0, itepedsa).data().toString(), QStringLiteral("1"));
    // Row 1 is barcode 789, whose leaving product 1 has two sales order items; row 0 has the
    // single item of product 4.
    EXPECT_EQ(m->index(1, itepedsa).data().toString(), QStringLiteral("2"));

    // Sorted by number, not by text.
    m->sort(fica, Qt::DescendingOrder);
    // As text, "9" would come before "10" in descending order, so this line tells the two ways of
    // sorting apart.
    EXPECT_EQ(m->index(0, fica).data().toString(), QStringLiteral("10"));
    m->sort(fica, Qt::AscendingOrder);
    EXPECT_EQ(m->index(0, fica).data().toString(), QStringLiteral("9"));

    // Typed in capitals against descriptions in lower case. Only the 789 group matches, and
    // clearing the box must bring the other one back.
    previa->filtro->setText(QStringLiteral("CAMISA"));
    ASSERT_EQ(m->rowCount(), 1);
    EXPECT_EQ(m->index(0, 0).data().toString(), QStringLiteral("789"));
    previa->filtro->clear();
    EXPECT_EQ(m->rowCount(), 2);

    EXPECT_TRUE(previa->totais->text().contains(QStringLiteral("Grupos com duplicados mesclados: 2")))
        << previa->totais->text().toStdString();
    // That one is product 3, the only one with barcode 555: it has nothing to merge with.
    EXPECT_TRUE(previa->totais->text().contains(QStringLiteral("só perdem o filtro: 1")));
    EXPECT_TRUE(previa->salvar->isEnabled());
    EXPECT_FALSE(previa->progresso->isVisible());

    const QString csv = pasta_.filePath(QStringLiteral("previa.csv"));
    ASSERT_TRUE(previa->salva(csv));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared byte for byte with the generator's output, so that the file also keeps the encoding
    // and line ends unchanged.
    EXPECT_EQ(f.readAll(), CsvPrevia(previa->previa()));
    // The folder does not exist, so the file cannot be created. Both formats must report it
    // through the return value.
    EXPECT_FALSE(previa->salva(pasta_.filePath(QStringLiteral("nao/existe/previa.csv"))));
    EXPECT_FALSE(previa->salva(pasta_.filePath(QStringLiteral("nao/existe/previa.xlsx"))));

    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador")), QStringLiteral("5"));
    // The inserts leave this column out, so 1 is the value each product started with. A preview
    // that carried out its merge would change it or drop rows.
    EXPECT_EQ(valor(QStringLiteral("select string_agg(filtro::text, ',' order by cod) from mercador")), QStringLiteral("1,1,1,1,1"));
}

// A group whose descriptions disagree ("meia" against "meia "fina" de algodão") says so in its column; "Só suspeitos"
// leaves it alone on the table, with the count and the totals following. With "Só mesclar descrições parecidas" ticked
// in the main window, the preview has it refused as the run would, and totals without it.
TEST_F(PreviaDaJanela, SoSuspeitosMostraOsGruposDeDescricoesDiferentes)
{
    JanelaPrevia* previa = abre();
    ASSERT_NE(previa, nullptr);
    ASSERT_TRUE(espera([&] { return previa->concluida(); }));
    QAbstractItemModel* m = previa->modelo();
    const int colunas = m->columnCount();
    // Counted from the end, so these two positions hold however many item table columns stand
    // before them.
    const int diferentes = colunas - 2;
    const int erros = colunas - 1;
    ASSERT_EQ(m->headerData(diferentes, Qt::Horizontal).toString(), QStringLiteral("Descrições diferentes"));
    ASSERT_EQ(m->rowCount(), 2);
    // The description of the product that stays (10) is quoted first, then that of the one that
    // leaves (4).
    EXPECT_EQ(m->index(0, diferentes).data().toString(),
              QStringLiteral("suspeito (mesclado mesmo assim): descrições diferentes, talvez produtos diferentes: "
                             "\"meia \"fina\" de algodão\" e \"meia\""));
    EXPECT_TRUE(m->index(1, diferentes).data().toString().isEmpty());
    // Split into lines so that contains() compares a whole line. On the unsplit text, a count of
    // 10 would also match the "1" looked for.
    EXPECT_TRUE(previa->totais->text().split(u'\n').contains(QStringLiteral("Grupos com descrições diferentes (suspeitos): 1")))
        << qPrintable(previa->totais->text());

    previa->soSuspeitos->setChecked(true);
    ASSERT_EQ(m->rowCount(), 1);
    EXPECT_EQ(m->index(0, 0).data().toString(), QStringLiteral("100"));
    EXPECT_EQ(previa->contagem->text(), QStringLiteral("1 de 2 grupos"));
    // Only product 4 is left to count; with both groups shown, product 1 would make it 2.
    EXPECT_TRUE(previa->totais->text().contains(QStringLiteral("Produtos excluídos (duplicados): 1")))
        << qPrintable(previa->totais->text());
    // The text filter and the checkbox apply together: the camisa group is no suspect, so nothing
    // is left. Unticking the box then leaves the text filter alone in force, with one row.
    previa->filtro->setText(QStringLiteral("camisa"));
    EXPECT_EQ(m->rowCount(), 0);
    previa->soSuspeitos->setChecked(false);
    EXPECT_EQ(m->rowCount(), 1);
    // The suspects counted are those the filter shows.
    EXPECT_FALSE(previa->totais->text().contains(QStringLiteral("suspeitos"))) << qPrintable(previa->totais->text());
    previa->close();

    // Ticked before the second preview is opened, so that its reading starts with the option on.
    janela_.cbParecidos->setChecked(true);
    // The old preview has to be gone before the next call, whose findChild() could otherwise
    // return it instead of the new one.
    delete previa;
    previa = abre();
    ASSERT_NE(previa, nullptr);
    ASSERT_TRUE(espera([&] { return previa->concluida(); }));
    m = previa->modelo();
    // The refused group keeps its row, and the error names product 4, the one that would have
    // left.
    EXPECT_EQ(m->index(0, erros).data().toString(),
              QStringLiteral("erro:mercador 4 (grupo não mesclado: descrições diferentes, talvez produtos diferentes: "
                             "\"meia \"fina\" de algodão\" e \"meia\")"));
    // The 1 is now product 1 of the camisa group: product 4 no longer counts, as its group is
    // refused.
    EXPECT_TRUE(previa->totais->text().contains(QStringLiteral("Produtos excluídos (duplicados): 1")))
        << qPrintable(previa->totais->text());
    EXPECT_TRUE(previa->totais->text().contains(QStringLiteral("Grupos com descrições diferentes (suspeitos), não mesclados: 1")))
        << qPrintable(previa->totais->text());
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador")), QStringLiteral("5"));
}

// The placeholder barcodes a whole run leaves out come after the groups, a row per product, which stays, with why; the
// filter finds them, while the groups' count and totals stay the groups'.
TEST_F(PreviaDaJanela, CodigoGenericoEmLinhasDosProdutosQueFicam)
{
    // Three products with unlike descriptions under one barcode, inserted as 23, 21, 22 so that
    // the order expected below cannot come from the order of insertion.
    executa(QStringLiteral("insert into mercador (cod, codbar, codpad, codtam, mer) values (23, 'SEM GTIN', null, null, 'doce de abóbora'),"
                           " (21, 'SEM GTIN', null, null, 'parafuso'), (22, 'SEM GTIN', 'AZ', null, 'detergente')"));
    JanelaPrevia* previa = abre();
    ASSERT_NE(previa, nullptr);
    ASSERT_TRUE(espera([&] { return previa->concluida(); }));
    QAbstractItemModel* m = previa->modelo();
    const int fica = 3;
    const int descricao = 4;
    const int saem = 5;
    const int erros = m->columnCount() - 1;
    ASSERT_EQ(m->headerData(erros, Qt::Horizontal).toString(), QStringLiteral("Erros"));
    // Two groups, then one row for each of the three products.
    ASSERT_EQ(m->rowCount(), 5);
    const QString porque = QStringLiteral("não mesclado: código de barras genérico — 3 produtos diferentes");
    const QStringList produtos = {QStringLiteral("21|parafuso"), QStringLiteral("22|detergente"), QStringLiteral("23|doce de abóbora")};
    // Rows 0 and 1 are the groups, so the products start at row 2 and r - 2 indexes the expected
    // list. Nothing leaves in these rows, so that cell is empty and the reason stands in the
    // errors column.
    for (int r = 2; r < 5; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(m->index(r, 0).data().toString(), QStringLiteral("SEM GTIN"));
        EXPECT_EQ(m->index(r, fica).data().toString() + u'|' + m->index(r, descricao).data().toString(), produtos[r - 2]);
        EXPECT_TRUE(m->index(r, saem).data().toString().isEmpty());
        EXPECT_EQ(m->index(r, erros).data().toString(), porque);
    }
    EXPECT_EQ(previa->contagem->text(), QStringLiteral("2 de 2 grupos"));
    // Counts barcodes, not products: three products share this one, and the line says 1.
    EXPECT_TRUE(
        previa->totais->text().split(u'\n').contains(QStringLiteral("Códigos de barras genéricos deixados de fora (não mesclados): 1")))
        << qPrintable(previa->totais->text());

    // Matches "doce de abóbora" without its accent and in another case. The row is shown, yet the
    // count and totals say 0 because no group matches.
    previa->filtro->setText(QStringLiteral("ABOBORA"));
    ASSERT_EQ(m->rowCount(), 1);
    EXPECT_EQ(m->index(0, fica).data().toString(), QStringLiteral("23"));
    EXPECT_EQ(previa->contagem->text(), QStringLiteral("0 de 2 grupos"));
    EXPECT_TRUE(previa->totais->text().split(u'\n').contains(QStringLiteral("Grupos com duplicados mesclados: 0")))
        << qPrintable(previa->totais->text());
    // Here the match is on the barcode, which all three products share.
    previa->filtro->setText(QStringLiteral("gtin"));
    EXPECT_EQ(m->rowCount(), 3);

    const QString csv = pasta_.filePath(QStringLiteral("previa.csv"));
    ASSERT_TRUE(previa->salva(csv));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray conteudo = f.readAll();
    EXPECT_EQ(conteudo, CsvPrevia(previa->previa()));
    // Product 22 was inserted with codpad AZ, yet the field after the barcode is empty: the row
    // describes the barcode as a whole. The leaving fields are blank too, the counts are zeros,
    // and the reason closes the line.
    EXPECT_TRUE(conteudo.contains(QStringLiteral("SEM GTIN;;;22;detergente;;;0;0;0;0;0;0;0;0;0;;;%1\r\n").arg(porque).toUtf8()))
        << conteudo.toStdString();
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador")), QStringLiteral("8"));
}

// One text for the filter box and what the window must then show. The size of codigos also serves
// as the expected number of merged groups.
struct CasoFiltro {
    const char* texto;
    QStringList codigos; // the barcodes shown, in the run's order
    const char* contagem;
    // Compared as a whole line, so the two leading spaces are part of it.
    const char* itensPedSa; // the totals' line of that table
};

// The filter ignores accents and case; "N de M grupos" beside it, and the totals follow it and say so.
TEST_F(PreviaDaJanela, FiltroSemAcentoContaEOsTotaisSeguem)
{
    JanelaPrevia* previa = abre();
    ASSERT_NE(previa, nullptr);
    ASSERT_TRUE(espera([&] { return previa->concluida(); }));
    // The item counts are 1 for barcode 100 and 2 for 789, hence 3 with no filter and 0 when
    // nothing matches. The cases share one preview, each text replacing the one before.
    const CasoFiltro casos[] = {
        {"", {QStringLiteral("100"), QStringLiteral("789")}, "2 de 2 grupos", "  Itens de pedidos de saída: 3"},
        {"algodao", {QStringLiteral("100")}, "1 de 2 grupos", "  Itens de pedidos de saída: 1"},
        {"ALGODÃO", {QStringLiteral("100")}, "1 de 2 grupos", "  Itens de pedidos de saída: 1"},
        {"Camisa", {QStringLiteral("789")}, "1 de 2 grupos", "  Itens de pedidos de saída: 2"},
        {"nada disso", {}, "0 de 2 grupos", "  Itens de pedidos de saída: 0"},
    };
    QAbstractItemModel* m = previa->modelo();
    for (const CasoFiltro& c : casos) {
        SCOPED_TRACE(c.texto);
        previa->filtro->setText(QString::fromUtf8(c.texto));
        QStringList codigos;
        for (int r = 0; r < m->rowCount(); ++r)
            codigos << m->index(r, 0).data().toString();
        EXPECT_EQ(codigos, c.codigos);
        EXPECT_EQ(previa->contagem->text(), QString::fromUtf8(c.contagem));
        const QStringList totais = previa->totais->text().split(u'\n');
        EXPECT_TRUE(totais.contains(QString::fromUtf8(c.itensPedSa))) << qPrintable(previa->totais->text());
        EXPECT_TRUE(totais.contains(QStringLiteral("Grupos com duplicados mesclados: %1").arg(c.codigos.size())))
            << qPrintable(previa->totais->text());
        // Whether the totals follow a filter is said above them.
        EXPECT_EQ(totais.first().startsWith(QStringLiteral("Totais de todos os grupos")), c.codigos.size() == 2)
            << qPrintable(totais.first());
    }
}

// Placed over the main window and inside the screen; the tables named as the totals name them (the table's own name in
// the tooltip), headers whole, rows one line high.
TEST_F(PreviaDaJanela, SobreAJanelaComCabecalhosInteirosELinhasCompactas)
{
    JanelaPrevia* previa = abre();
    ASSERT_NE(previa, nullptr);
    // Whole while the preview is still being read, before any row.
    ASSERT_FALSE(previa->concluida());
    // Measured before the first espera(), whose event handling would let the reading finish and
    // the rows arrive.
    const QFontMetrics fonte = previa->tabela->horizontalHeader()->fontMetrics();
    for (int c = 0; c < previa->modelo()->columnCount() - 1; ++c)
        EXPECT_GE(previa->tabela->columnWidth(c), fonte.horizontalAdvance(previa->modelo()->headerData(c, Qt::Horizontal).toString()))
            << "carregando: " << qPrintable(previa->modelo()->headerData(c, Qt::Horizontal).toString());
    ASSERT_TRUE(espera([&] { return previa->concluida(); }));
    // Titled as the workbook's columns, every one of them.
    ASSERT_EQ(previa->modelo()->columnCount(), ColunasPrevia().size());
    // The assertion on the sizes above keeps this index inside the list of columns.
    for (int c = 0; c < previa->modelo()->columnCount(); ++c)
        EXPECT_EQ(previa->modelo()->headerData(c, Qt::Horizontal).toString(), ColunasPrevia()[c].titulo);
    // The available area leaves out panels and taskbars, and the frame geometry includes the title
    // bar and borders, so the whole window has to be reachable.
    const QRect tela = janela_.screen()->availableGeometry();
    EXPECT_TRUE(tela.contains(previa->frameGeometry())) << "fora da tela";
    // Asks only that the preview cover the main window's centre; an exact centring could clash
    // with staying inside the screen.
    EXPECT_TRUE(previa->frameGeometry().contains(janela_.frameGeometry().center())) << "não está sobre a janela principal";

    QAbstractItemModel* m = previa->modelo();
    struct Cabecalho {
        int coluna;
        QString texto;
        QString dica;
    };
    // The item tables take one column each from column 7 on, so 7 + tabelas is the first column
    // after them, whatever their number.
    const int tabelas = int(TabelasItens().size());
    const Cabecalho esperados[] = {
        {6, QStringLiteral("Descrições dos que saem"), {}},
        {7, QStringLiteral("Itens de pedidos de saída"), QStringLiteral("tabela ItePedSa")},
        {8, QStringLiteral("Itens de pedidos de entrada"), QStringLiteral("tabela ItePedEn")},
        {7 + tabelas, QStringLiteral("Preços apagados"), QStringLiteral("tabela IteTabPr")},
    };
    for (const Cabecalho& c : esperados) {
        EXPECT_EQ(m->headerData(c.coluna, Qt::Horizontal).toString(), c.texto);
        // For a column without a tooltip the expected text is {}, which equals the empty string
        // toString() gives for a missing value.
        EXPECT_EQ(m->headerData(c.coluna, Qt::Horizontal, Qt::ToolTipRole).toString(), c.dica);
    }
    const QFontMetrics medida = previa->tabela->horizontalHeader()->fontMetrics();
    for (int c = 0; c < m->columnCount() - 1; ++c)
        EXPECT_GE(previa->tabela->columnWidth(c), medida.horizontalAdvance(m->headerData(c, Qt::Horizontal).toString()))
            << qPrintable(m->headerData(c, Qt::Horizontal).toString());
    // One line of text plus up to 8 pixels of padding; a row with wrapped text would be taller.
    EXPECT_LE(previa->tabela->rowHeight(0), previa->tabela->fontMetrics().height() + 8);
}

// "Salvar..." offers the workbook first, starts in the documents folder and says where the file went.
TEST_F(PreviaDaJanela, SalvarComecaEmDocumentosEDizOndeGravou)
{
    const QString documentos = pasta_.filePath(QStringLiteral("Documentos"));
    ASSERT_TRUE(QDir().mkpath(documentos));
    // On Linux, Qt finds the documents folder through this file in the configuration directory. It
    // is written before the click, so that the dialog opens on the test's folder and not on the
    // user's own.
    QFile pastas(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/user-dirs.dirs"));
    ASSERT_TRUE(pastas.open(QIODevice::WriteOnly));
    pastas.write("XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(documentos) + "\"\n");
    // Closing flushes the text to disk, where the lookup reads it.
    pastas.close();

    JanelaPrevia* previa = abre();
    ASSERT_NE(previa, nullptr);
    ASSERT_TRUE(espera([&] { return previa->concluida(); }));
    const QString arquivo = documentos + QStringLiteral("/prévia");
    QString pasta;
    QStringList filtros;
    {
        // Set up before the click, which does not return until the dialog is closed. The answers
        // are kept in variables outside the block, as the responder ends with it. An ASSERT in
        // here leaves only this function, not the test.
        RespondeModais responde([&](QWidget* w) {
            auto* dialogo = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialogo, nullptr) << qPrintable(textosDe(w));
            pasta = dialogo->directory().absolutePath();
            filtros = dialogo->nameFilters();
            // The name typed as a person types it: selectFile() leaves the name box alone once it has the focus, which
            // under load it may already have.
            auto* nome = dialogo->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(nome, nullptr);
            nome->setText(arquivo);
            // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call
            // is virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(dialogo)->accept();
        });
        previa->salvar->click();
    }
    // Removed because it lies outside the temporary folder and would go on naming a documents
    // folder that disappears with this test.
    QFile::remove(pastas.fileName());
    EXPECT_EQ(pasta, documentos);
    ASSERT_EQ(filtros.size(), 2);
    EXPECT_TRUE(filtros[0].endsWith(QStringLiteral("(*.xlsx)"))) << qPrintable(filtros.join(u'|'));
    EXPECT_TRUE(filtros[1].endsWith(QStringLiteral("(*.csv)"))) << qPrintable(filtros.join(u'|'));
    // No extension typed: the workbook's, as the first choice says.
    QFile gravado(arquivo + QStringLiteral(".xlsx"));
    ASSERT_TRUE(gravado.open(QIODevice::ReadOnly)) << qPrintable(previa->gravado->text());
    // An xlsx workbook is a zip archive, and those begin with these two letters.
    EXPECT_TRUE(gravado.read(2) == "PK") << "não é uma planilha";
    EXPECT_EQ(previa->gravado->text(), QStringLiteral("Prévia gravada em %1 (2 grupos)").arg(gravado.fileName()));
}

// Closed at once, the window goes, the work it started ends, and its connection is closed.
TEST_F(PreviaDaJanela, FechadaLogoAbandonaOTrabalho)
{
    JanelaPrevia* previa = abre();
    ASSERT_NE(previa, nullptr);
    // A QPointer turns null when its object is destroyed, so the test can watch for that without
    // touching a dangling pointer.
    QPointer<JanelaPrevia> guarda(previa);
    // Closed without waiting for concluida(), so the reading may still be under way.
    previa->close();
    ASSERT_TRUE(espera([&] { return guarda.isNull(); }));
    // Counts the sessions on this database other than the one asking. The preview's connection may
    // outlive its window for a moment, so the query is repeated until it gives 0.
    EXPECT_TRUE(espera([&] {
        return valor(QStringLiteral("select count(*) from pg_stat_activity where datname = current_database()"
                                    " and pid <> pg_backend_pid()"))
            == QStringLiteral("0");
    }));
    // The main window must stay open and usable after its preview is abandoned.
    EXPECT_TRUE(janela_.isVisible());
    EXPECT_TRUE(janela_.centralWidget()->isEnabled());
}

// With the filter showing part of the groups, "Salvar..." asks which to write: only those shown, or all of them (and
// nothing on cancel); the file holds what was chosen, the line under the totals says how many, and the same list of
// codes as the window's cell.
TEST_F(PreviaDaJanela, SalvarComFiltroPerguntaQuaisGravar)
{
    // One answer to the question and its outcome: the button to press, the groups expected in the
    // file, and the end of the message under the totals.
    struct Caso {
        const char* nome;
        const char* botao; // the answer's button; empty: cancel
        int grupos; // rows of groups written; -1: no file
        const char* gravado;
    };
    const Caso casos[] = {
        {"so_os_mostrados", "Só o grupo mostrado", 1, " (1 grupo que o filtro mostra)"},
        {"todos", "Todos os 2", 2, " (2 grupos)"},
        {"cancela", "", -1, ""},
    };
    JanelaPrevia* previa = abre();
    ASSERT_NE(previa, nullptr);
    ASSERT_TRUE(espera([&] { return previa->concluida(); }));
    previa->filtro->setText(QStringLiteral("camisa"));
    ASSERT_EQ(previa->modelo()->rowCount(), 1);
    const QString saemNaJanela = previa->modelo()->index(0, 5).data().toString();
    EXPECT_EQ(saemNaJanela, QStringLiteral("1"));
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString arquivo = pasta_.filePath(QStringLiteral("%1.csv").arg(QString::fromLatin1(c.nome)));
        QString pergunta;
        // Emptied for each case, since the message of the previous save would still be there when
        // the cancel case expects none.
        previa->gravado->clear();
        {
            // Called for each modal window in turn: first the question, then the file dialog,
            // which does not come up after a cancel.
            RespondeModais responde([&](QWidget* w) {
                if (auto* caixa = qobject_cast<QMessageBox*>(w)) {
                    pergunta = caixa->text();
                    // Cancel is the starting choice and stays so for an empty label, as *c.botao
                    // is then the terminating zero. A label that matches no button also ends in
                    // cancel, and the test fails on opening the file.
                    QAbstractButton* escolhido = caixa->button(QMessageBox::Cancel);
                    for (QAbstractButton* b : caixa->buttons())
                        if (*c.botao && b->text() == QString::fromUtf8(c.botao))
                            escolhido = b;
                    ASSERT_NE(escolhido, nullptr);
                    escolhido->click();
                    return;
                }
                auto* dialogo = qobject_cast<QFileDialog*>(w);
                ASSERT_NE(dialogo, nullptr) << qPrintable(textosDe(w));
                dialogo->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(arquivo);
                static_cast<QDialog*>(dialogo)->accept();
            });
            previa->salvar->click();
        }
        EXPECT_EQ(pergunta, QStringLiteral("O filtro mostra 1 de 2 grupos. O que gravar?"));
        QFile f(arquivo);
        if (c.grupos < 0) {
            EXPECT_FALSE(f.exists());
            EXPECT_TRUE(previa->gravado->text().isEmpty());
            continue;
        }
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QStringList linhas = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // One header line plus one per group: 2 lines for the group shown, 3 for both.
        EXPECT_EQ(linhas.size(), 1 + c.grupos) << qPrintable(linhas.join(u'\n'));
        // Both values go into a single arg() call, so a percent sign in the path is not taken for
        // a placeholder.
        EXPECT_EQ(previa->gravado->text(), QStringLiteral("Prévia gravada em %1%2").arg(arquivo, QString::fromUtf8(c.gravado)));
    }
}

} // namespace
