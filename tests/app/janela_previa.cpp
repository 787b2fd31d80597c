/*
 * Drives the preview window through the main window's simulate button, against a small store in a
 * throwaway database. The fixture writes a configuration folder, enters its path in the main
 * window and hands each test the JanelaPrevia found among that window's children. Loading and
 * closing finish while the event loop turns, so the tests pump events through espera before they
 * look. One test reads the groups, the sort, the filter, the totals and the saved CSV and then
 * checks that the store is unchanged; the other closes the window at once and waits for it and its
 * connection to go.
 */
#include "app/core/dados/geral.h"
#include "app/core/textos/TextosPrevia.h"
#include "app/gui/JanelaPrevia.h"
#include "app/gui/Unit1.h"

#include "tests/support/BancoTeste.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Turns the event loop until the condition holds or ms runs out; a plain sleep would block the
// thread that must deliver the window's events. The condition is asked once more at the end, so
// one met during the last turn still counts.
template <typename Condicao>
bool espera(Condicao condicao, int ms = 20000)
{
    QElapsedTimer relogio;
    relogio.start();
    while (!condicao() && relogio.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return condicao();
}

class PreviaDaJanela : public BancoTeste {
protected:
    void SetUp() override
    {
        BancoTeste::SetUp();
        // Otherwise closing the last visible window in one test could ask the shared application
        // to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(pasta_.isValid());
        escreveConfig(pasta_.path(), servidor(), nomeBanco());
        // Two groups whose survivors sort differently as text and as numbers (10 and 9), and one single product.
        executa(QStringLiteral("insert into mercador (cod, codbar, codpad, codtam, mer) values"
                               " (1, '789', 'AZ', null, 'camisa azul'), (9, '789', 'AZ', null, 'camisa azul; nova'),"
                               " (4, '100', null, null, 'meia'), (10, '100', null, null, 'meia \"fina\"'),"
                               " (3, '555', null, null, 'boné');"
                               "insert into itepedsa (codmer, qua) values (1, 2), (1, 3), (4, 1);"
                               "insert into itetabpr (codtabpre, codmer, valven) values (1, 1, 9.9), (1, 9, 9.9)"));
        janela_.Edit1->setText(pasta_.path());
        janela_.show();
    }
    // click() runs the directly connected slots before it returns, so the window can be looked for
    // at once; null when none was made.
    JanelaPrevia* abre()
    {
        janela_.btSimular->click();
        return janela_.findChild<JanelaPrevia*>();
    }

    QTemporaryDir pasta_;
    // Declared after pasta_, so it is destroyed before the folder it points at is removed.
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
    const int fica = 3;
    const int saem = 5;
    const int itepedsa = 7;
    EXPECT_EQ(m->headerData(fica, Qt::Horizontal).toString(), QStringLiteral("Fica"));
    // The run's order: by barcode.
    EXPECT_EQ(m->index(0, 0).data().toString(), QStringLiteral("100"));
    EXPECT_EQ(m->index(0, fica).data().toString(), QStringLiteral("10"));
    EXPECT_EQ(m->index(0, saem).data().toString(), QStringLiteral("4"));
    // Rows of the products that leave: product 4 has one in itepedsa, product 1 has two.
    EXPECT_EQ(m->index(0, itepedsa).data().toString(), QStringLiteral("1"));
    EXPECT_EQ(m->index(1, itepedsa).data().toString(), QStringLiteral("2"));

    // Sorted by number, not by text.
    m->sort(fica, Qt::DescendingOrder);
    // As text "9" comes after "10", so a text sort would put 9 first here.
    EXPECT_EQ(m->index(0, fica).data().toString(), QStringLiteral("10"));
    m->sort(fica, Qt::AscendingOrder);
    EXPECT_EQ(m->index(0, fica).data().toString(), QStringLiteral("9"));

    previa->filtro->setText(QStringLiteral("CAMISA"));
    ASSERT_EQ(m->rowCount(), 1);
    EXPECT_EQ(m->index(0, 0).data().toString(), QStringLiteral("789"));
    previa->filtro->clear();
    EXPECT_EQ(m->rowCount(), 2);

    EXPECT_TRUE(previa->totais->text().contains(QStringLiteral("Grupos com duplicados: 2"))) << previa->totais->text().toStdString();
    EXPECT_TRUE(previa->totais->text().contains(QStringLiteral("só perdem o filtro: 1")));
    EXPECT_TRUE(previa->salvar->isEnabled());
    EXPECT_FALSE(previa->progresso->isVisible());

    const QString csv = pasta_.filePath(QStringLiteral("previa.csv"));
    ASSERT_TRUE(previa->salvaCsv(csv));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), CsvPrevia(previa->previa()));
    EXPECT_FALSE(previa->salvaCsv(pasta_.filePath(QStringLiteral("nao/existe/previa.csv"))));

    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador")), QStringLiteral("5"));
    EXPECT_EQ(valor(QStringLiteral("select string_agg(filtro::text, ',' order by cod) from mercador")), QStringLiteral("1,1,1,1,1"));
}

// Closed at once, the window goes, the work it started ends, and its connection is closed.
TEST_F(PreviaDaJanela, FechadaLogoAbandonaOTrabalho)
{
    JanelaPrevia* previa = abre();
    ASSERT_NE(previa, nullptr);
    // Becomes null when the window object is deleted, which merely hiding it would not do.
    QPointer<JanelaPrevia> guarda(previa);
    previa->close();
    ASSERT_TRUE(espera([&] { return guarda.isNull(); }));
    // The asking session is left out by its pid; any other session on this database keeps the wait
    // going.
    EXPECT_TRUE(espera([&] {
        return valor(QStringLiteral("select count(*) from pg_stat_activity where datname = current_database()"
                                    " and pid <> pg_backend_pid()"))
            == QStringLiteral("0");
    }));
    EXPECT_TRUE(janela_.isVisible());
    EXPECT_TRUE(janela_.centralWidget()->isEnabled());
}

} // namespace
