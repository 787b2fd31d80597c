/*
 * Opens message windows through Mensagem and checks what answers them: keys, buttons, the close
 * box, fecha and the automatic-close timer. Modal cases go through a callback that runs while
 * Mensagem is still waiting, so the window's state is read there and the returned answer is
 * checked after the call. Button set 0 returns at once, so those tests take the window from fMen
 * and delete it themselves. The sound listener and the answer delay are shared by the whole
 * process, and the tests that change them put them back.
 */
#include "tests/common/men_apoio.h"

#include "common/Men.h"
#include "common/MenBotao.h"
#include "common/MenRotulo.h"
#include "common/Plataforma.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Sends press and release straight to the widget, so both are handled before this returns. The
// release matters for Space, which clicks a Qt button only when the key comes up.
void tecla(QWidget* alvo, int codigo)
{
    ASSERT_NE(alvo, nullptr);
    QKeyEvent aperta(QEvent::KeyPress, codigo, Qt::NoModifier);
    QApplication::sendEvent(alvo, &aperta);
    QKeyEvent solta(QEvent::KeyRelease, codigo, Qt::NoModifier);
    QApplication::sendEvent(alvo, &solta);
}

// One window and the keys typed into it; the last key has to be the one that closes it.
struct CasoTeclas {
    const char* nome;
    quint16 botoes;
    const char* focoInicial; // object name, or "" for none
    std::vector<int> teclas; // the window must still be open after every key but the last
    quint16 resposta;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const CasoTeclas& c, std::ostream* os) { *os << c.nome; }

class TeclasDaMensagem : public ::testing::TestWithParam<CasoTeclas> {};

TEST_P(TeclasDaMensagem, RespondeConformeOConjuntoDeBotoes)
{
    const CasoTeclas& caso = GetParam();
    // Set only if the callback reaches its end with the window closed. A failed ASSERT inside the
    // lambda leaves just the lambda, so this stays false and the test still fails below.
    bool respondida = false;
    const quint16 r = comJanela(QStringLiteral("Excluindo informações"), QStringLiteral("continuar?"), 2, caso.botoes, [&](TfMen& j) {
        const QString esperado = QLatin1String(caso.focoInicial);
        if (esperado.isEmpty()) {
            // With no button to focus, Edit1 may still hold the focus, so both states are
            // accepted.
            EXPECT_TRUE(j.focusWidget() == nullptr || j.focusWidget() == j.Edit1);
        } else {
            ASSERT_TRUE(espera([&] { return j.focusWidget() && j.focusWidget()->objectName() == esperado; }))
                << "foco em " << qPrintable(j.focusWidget() ? j.focusWidget()->objectName() : QString());
        }
        for (size_t i = 0; i < caso.teclas.size(); ++i) {
            // The focus is read again before every key, because Tab moves it: in
            // naoSimTabVoltaAoSim, Tab goes from nao to sim and Return then answers 1. Without a
            // focused widget the window itself gets the key.
            QWidget* alvo = j.focusWidget() ? j.focusWidget() : &j;
            tecla(alvo, caso.teclas[i]);
            if (i + 1 < caso.teclas.size()) {
                ASSERT_TRUE(j.isVisible()) << "fechou na tecla " << i;
            }
        }
        respondida = !j.isVisible();
    });
    EXPECT_TRUE(respondida) << "a última tecla não fechou a janela";
    EXPECT_EQ(r, caso.resposta);
    EXPECT_EQ(fMen, nullptr) << "a janela modal não foi liberada";
}

// Sets 2 and 3 differ here in the button focused first, sim or nao, so the same Enter answers 1 in
// one and 2 in the other. Sets 4 and 9 focus no button: Enter does nothing in set 4, and Escape
// answers 2 in both.
INSTANTIATE_TEST_SUITE_P(
    Casos, TeclasDaMensagem,
    ::testing::Values(CasoTeclas{"okEnter", 1, "ok", {Qt::Key_Return}, 1},
                      CasoTeclas{"okEnterTecladoNumerico", 1, "ok", {Qt::Key_Enter}, 1},
                      CasoTeclas{"okEspaco", 1, "ok", {Qt::Key_Space}, 1}, CasoTeclas{"okEscape", 1, "ok", {Qt::Key_Escape}, 2},
                      CasoTeclas{"simNaoEnter", 2, "sim", {Qt::Key_Return}, 1}, CasoTeclas{"simNaoEspaco", 2, "sim", {Qt::Key_Space}, 1},
                      CasoTeclas{"simNaoEscape", 2, "sim", {Qt::Key_Escape}, 2},
                      CasoTeclas{"simNaoTabEnter", 2, "sim", {Qt::Key_Tab, Qt::Key_Return}, 2},
                      CasoTeclas{"naoSimEnter", 3, "nao", {Qt::Key_Return}, 2}, CasoTeclas{"naoSimEspaco", 3, "nao", {Qt::Key_Space}, 2},
                      CasoTeclas{"naoSimEscape", 3, "nao", {Qt::Key_Escape}, 2},
                      CasoTeclas{"naoSimTabVoltaAoSim", 3, "nao", {Qt::Key_Tab, Qt::Key_Return}, 1},
                      CasoTeclas{"semBotoesEnterNadaEscapeFecha", 4, "", {Qt::Key_Return, Qt::Key_Escape}, 2},
                      CasoTeclas{"conjuntoAltoEscape", 9, "", {Qt::Key_Escape}, 2}),
    [](const ::testing::TestParamInfo<CasoTeclas>& i) { return std::string(i.param.nome); });

// The close box, fecha and the buttons, for every modal set that has them: each answer closes the window itself
// (comJanela checks that) and the call frees it.
TEST(RespostasDaMensagem, FecharEFechaDaoDoisBotoesDaoSeuResultado)
{
    struct Caso {
        std::string nome;
        quint16 botoes;
        std::function<void(TfMen&)> responde;
        quint16 resposta;
    };
    std::vector<Caso> casos;
    // Four sets with two ways of closing give eight cases, all answering 2 whichever button had
    // the focus; set 4 is modal too, though it has no button to click.
    for (quint16 botoes : {1, 2, 3, 4}) {
        casos.push_back({"caixa de fechar " + std::to_string(botoes), botoes, [](TfMen& j) { j.close(); }, 2});
        casos.push_back({"fecha " + std::to_string(botoes), botoes, [](TfMen& j) { j.fecha(); }, 2});
    }
    casos.push_back({"ok", 1, [](TfMen& j) { j.ok->click(); }, 1});
    casos.push_back({"sim", 3, [](TfMen& j) { j.sim->click(); }, 1});
    casos.push_back({"nao", 2, [](TfMen& j) { j.nao->click(); }, 2});
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(comJanela(QStringLiteral("t"), QStringLiteral("x"), 1, c.botoes, c.responde), c.resposta);
        EXPECT_EQ(fMen, nullptr) << "a janela modal não foi liberada";
    }
}

// Counts the WindowBlocked events of a window: a modal window blocks the application's other windows.
class ContaBloqueios : public QObject {
public:
    int bloqueios = 0;
    int desbloqueios = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        // The comparison adds 1 on a match and 0 otherwise.
        bloqueios += e->type() == QEvent::WindowBlocked;
        desbloqueios += e->type() == QEvent::WindowUnblocked;
        // False lets the event go on to the window; the filter only watches.
        return false;
    }
};

TEST(RespostasDaMensagem, ModalBloqueiaAsOutrasJanelasEFmenApontaParaEla)
{
    QWidget outra;
    ContaBloqueios conta;
    // Installed before the modal window opens, so the count starts at zero and reaches exactly one
    // block during the call and one unblock after it.
    outra.installEventFilter(&conta);
    outra.show();
    // Stays null if the callback never ran. After the call it is only compared with null, since
    // the window it pointed to is gone.
    TfMen* vista = nullptr;
    comJanela(QStringLiteral("t"), QStringLiteral("x"), 2, 1, [&](TfMen& j) {
        vista = &j;
        EXPECT_EQ(fMen.data(), &j);
        EXPECT_TRUE(j.isModal());
        EXPECT_EQ(QApplication::activeModalWidget(), &j);
        EXPECT_EQ(conta.bloqueios, 1);
        j.ok->click();
    });
    EXPECT_NE(vista, nullptr);
    EXPECT_EQ(conta.desbloqueios, 1);
    EXPECT_EQ(fMen, nullptr);
}

// Button set 0: returns at once, painted, no buttons; Escape and fecha only hide it and it is not freed.
TEST(RespostasDaMensagem, ConjuntoZeroVoltaNaHoraEFicaAberta)
{
    EXPECT_EQ(Mensagem(QStringLiteral("Aguarde"), QStringLiteral("processando"), 4, 0), 0);
    // A QPointer turns null when its window is destroyed, which is what lets the last check tell a
    // hidden window from a freed one.
    QPointer<TfMen> primeira = fMen;
    ASSERT_TRUE(primeira);
    EXPECT_TRUE(primeira->isVisible());
    EXPECT_FALSE(primeira->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(pintada(*primeira)) << "voltou antes de a janela estar na tela";
    // The casts give the braced list a single element type, which the loop needs.
    for (QWidget* b : {static_cast<QWidget*>(primeira->ok), static_cast<QWidget*>(primeira->sim), static_cast<QWidget*>(primeira->nao)})
        EXPECT_FALSE(b->isVisible());

    // A second call moves fMen; the first window stays open.
    Mensagem(QStringLiteral("Outra"), QStringLiteral("x"), 4, 0);
    QPointer<TfMen> segunda = fMen;
    ASSERT_TRUE(segunda);
    EXPECT_NE(segunda.data(), primeira.data());
    EXPECT_TRUE(primeira->isVisible());

    tecla(primeira, Qt::Key_Escape);
    EXPECT_FALSE(primeira->isVisible());
    segunda->fecha();
    EXPECT_FALSE(segunda->isVisible());
    // Hiding records no answer: the result is neither 1 nor 2.
    EXPECT_EQ(segunda->result(), -1);
    // Hidden, not freed: the application releases them at its end.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The line above carries out any pending deleteLater, so a window merely scheduled for
    // deletion would already be null here.
    EXPECT_TRUE(primeira && segunda);
    delete primeira.data();
    delete segunda.data();
}

// Filled by anotaSom while it is installed as the listener. Clear it before each window, or sounds
// from the previous case are compared too.
std::vector<unsigned> sons;
void anotaSom(unsigned tipo) { sons.push_back(tipo); }

TEST(RespostasDaMensagem, SomDaImagemAoAtivarSoComBotoes)
{
    struct Caso {
        quint16 imagem;
        quint16 botoes;
        std::vector<unsigned> esperado;
    };
    // Images 1 to 4 each have their sound, 0 and 5 have none. The last case shows that set 4,
    // modal but without buttons, still sounds.
    const Caso casos[] = {
        {1, 1, {MB_ICONERROR}},   {2, 3, {MB_ICONQUESTION}}, {3, 2, {MB_ICONWARNING}}, {4, 1, {MB_ICONINFORMATION}}, {0, 1, {}}, {5, 3, {}},
        {2, 4, {MB_ICONQUESTION}}};
    DefineEscutaMessageBeep(&anotaSom);
    for (const Caso& c : casos) {
        sons.clear();
        comJanela(QStringLiteral("t"), QStringLiteral("x"), c.imagem, c.botoes, [](TfMen& j) {
            // The sound comes with activation, so closing before the window is active could leave
            // the list empty.
            EXPECT_TRUE(espera([&] { return j.isActiveWindow(); }));
            j.close();
        });
        // Comparing the whole list also catches a sound played twice.
        EXPECT_EQ(sons, c.esperado) << c.imagem << "/" << c.botoes;
    }
    // Button set 0: no sound even once active.
    sons.clear();
    Mensagem(QStringLiteral("t"), QStringLiteral("x"), 1, 0);
    QPointer<TfMen> j = fMen;
    ASSERT_TRUE(j);
    j->activateWindow();
    EXPECT_TRUE(espera([&] { return j->isActiveWindow(); }));
    EXPECT_TRUE(sons.empty());
    delete j.data();
    // Removes the listener so that windows of later tests no longer write to sons.
    DefineEscutaMessageBeep(nullptr);
}

void mouse(QWidget* alvo, QEvent::Type tipo, const QPoint& local, Qt::MouseButtons botoes)
{
    // Qt reports no causing button for a move; the buttons held down travel in the separate state
    // argument.
    const Qt::MouseButton botao = tipo == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(tipo, QPointF(local), QPointF(alvo->mapToGlobal(local)), botao, botoes, Qt::NoModifier);
    QApplication::sendEvent(alvo, &e);
}

// Dragging by the background puts the press point under the cursor; a press on a label starts no drag.
TEST(RespostasDaMensagem, ArrastaPeloFundo)
{
    Mensagem(QStringLiteral("título"), QStringLiteral("texto"), 2, 0);
    QPointer<TfMen> j = fMen;
    ASSERT_TRUE(j);
    const QPoint antes = j->pos();

    mouse(j, QEvent::MouseMove, QPoint(10, 10), Qt::LeftButton); // no press yet: nothing moves
    EXPECT_EQ(j->pos(), antes);

    // The press point (120, 12) is kept as the grip. With the cursor at (500, 400) the window goes
    // to (380, 388). The move's own point, (0, 0), does not match the cursor, so the expected
    // place follows from the real cursor position.
    mouse(j, QEvent::MouseButtonPress, QPoint(120, 12), Qt::LeftButton);
    QCursor::setPos(500, 400);
    mouse(j, QEvent::MouseMove, QPoint(0, 0), Qt::LeftButton);
    EXPECT_EQ(j->pos(), QPoint(500 - 120, 400 - 12));
    mouse(j, QEvent::MouseButtonRelease, QPoint(0, 0), Qt::NoButton);

    // Were the drag still on, this move would take the window to (300 - 120, 300 - 12) = (180,
    // 288).
    QCursor::setPos(300, 300);
    mouse(j, QEvent::MouseMove, QPoint(0, 0), Qt::LeftButton);
    EXPECT_EQ(j->pos(), QPoint(380, 388)) << "arrastou depois de soltar";

    mouse(j->Label1, QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton);
    mouse(j, QEvent::MouseMove, QPoint(0, 0), Qt::LeftButton);
    EXPECT_EQ(j->pos(), QPoint(380, 388)) << "um clique no texto começou a arrastar";
    delete j.data();
}

// A separate C++ type without Q_OBJECT: its metaObject() still reports QPushButton and a
// qobject_cast accepts it, so only the C++ type itself tells it apart.
class BotaoDerivado : public QPushButton {
public:
    using QPushButton::QPushButton;
};

TEST(TemporizadoresDaMensagem, DesligadosNoDesenho)
{
    // Built directly, without Mensagem, to see the timers as the constructor leaves them.
    TfMen j;
    EXPECT_FALSE(j.tFecAut->isActive());
    EXPECT_FALSE(j.tHabBot->isActive());
    EXPECT_EQ(j.tFecAut->interval(), 1000);
    EXPECT_EQ(j.tHabBot->interval(), 1000);
}

TEST(TemporizadoresDaMensagem, FechamentoAutomaticoRespondeUm)
{
    // nao has the initial focus in set 3, yet the timer's answer is 1, the same as sim. The 5000
    // ms limit leaves room for the 1000 ms interval.
    EXPECT_EQ(comJanela(QStringLiteral("t"), QStringLiteral("x"), 2, 3,
                        [](TfMen& j) {
                            j.tFecAut->start();
                            EXPECT_TRUE(espera([&] { return !j.isVisible(); }, 5000));
                        }),
              1);
}

TEST(TemporizadoresDaMensagem, HabilitaSoBotoesDasClassesExatas)
{
    comJanela(QStringLiteral("t"), QStringLiteral("x"), 2, 3, [](TfMen& j) {
        auto* simples = new QPushButton(QStringLiteral("p"), &j);
        auto* derivado = new BotaoDerivado(QStringLiteral("d"), &j);
        for (QWidget* w :
             {static_cast<QWidget*>(j.sim), static_cast<QWidget*>(j.nao), static_cast<QWidget*>(simples), static_cast<QWidget*>(derivado)})
            w->setEnabled(false);
        // Replaces the 1000 ms interval with 10 ms so that the wait below is short.
        j.tHabBot->start(10);
        EXPECT_TRUE(espera([&] { return j.sim->isEnabled() && j.nao->isEnabled() && simples->isEnabled(); }));
        // Read after the other three came back, so the timer has fired and passed this button
        // over.
        EXPECT_FALSE(derivado->isEnabled());
        EXPECT_TRUE(j.tHabBot->isActive()) << "o temporizador não se desliga";
        EXPECT_TRUE(j.isVisible());
        // click() does nothing on a disabled button, so this answer also depends on the timer
        // having enabled nao.
        j.nao->click();
    });
}

} // namespace

// Three quick clicks on one spot would pass the three confirmations: a click, a mnemonic or Enter before the window
// has been up for the wait does not answer, one after it does; Escape and the close box answer Não at once.
TEST(RespostasDaMensagem, RespostaAntesDaEsperaNaoConta)
{
    // The delay is static and applies to every window. It must be restored at the end, because the
    // other tests answer at once and expect that to count.
    const int antes = TfMen::esperaParaResponderMs;
    TfMen::esperaParaResponderMs = 400;
    struct Caso {
        const char* nome;
        std::function<void(TfMen&)> responde;
        quint16 cedo; // what the answer gives at once: 0, the window stays
    };
    // Set 2 starts with the focus on sim, so an accepted Return answers 1.
    const auto enter = [](TfMen& j) {
        QKeyEvent aperta(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(j.focusWidget(), &aperta);
    };
    const Caso casos[] = {
        {"clique no Sim", [](TfMen& j) { j.sim->click(); }, 0},
        {"Enter", enter, 0},
        {"Escape",
         [](TfMen& j) {
             QKeyEvent aperta(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(j.focusWidget(), &aperta);
         },
         2},
        {"caixa de fechar", [](TfMen& j) { j.close(); }, 2},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        bool ficou = false;
        // Answers without comJanela, which waits for the first paint before calling back and
        // expects a single answer to close the window.
        RespondeModais responde([&](QWidget* w) {
            auto* j = qobject_cast<TfMen*>(w);
            ASSERT_NE(j, nullptr);
            caso.responde(*j);
            // Read between the two attempts: it tells whether the early answer was ignored.
            ficou = j->isVisible();
            if (!ficou)
                return;
            QElapsedTimer relogio;
            relogio.start();
            // The 450 ms are counted from after the early answer, so the window has then been up
            // longer than the 400 ms delay. Events keep running meanwhile.
            while (relogio.elapsed() < 450)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            caso.responde(*j);
        });
        const quint16 r = Mensagem(QStringLiteral("Excluindo informações"), QStringLiteral("continuar?"), 2, 2);
        EXPECT_EQ(ficou, caso.cedo == 0);
        // An ignored answer (cedo 0) is repeated after the wait and gives 1; Escape and the close
        // box give their 2 the first time.
        EXPECT_EQ(r, caso.cedo == 0 ? 1 : caso.cedo);
    }
    TfMen::esperaParaResponderMs = antes;
}
