#include "tests/common/men_apoio.h"

#include "common/Men.h"
#include "common/MenBotao.h"
#include "common/MenMoldura.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>

#include <gtest/gtest.h>

// The frame a real window manager draws around the message window: openbox on Xvfb, the manager that keeps
// minimise and maximise on every dialog unless told otherwise. This process starts the display and the manager
// and runs the windows in a child of its own on the xcb platform, where the test below takes the other branch.

namespace {

constexpr const char* MarcaDoFilho = "MESCLAR_TESTE_NO_OPENBOX";

struct CasoMoldura {
    const char* nome;
    QString titulo;
    QString texto;
    quint16 botoes;
    bool alonga; // the text does not fit the designed height: the client grows to hold it
};

// What openbox allows the window is what its frame offers: it draws a box only for an allowed action.
QList<quint32> acoes(const TfMen& j) { return ItensX(j.winId(), "_NET_WM_ALLOWED_ACTIONS"); }

// Left, right, top, bottom: what openbox's frame takes around the window.
QList<quint32> moldura(const TfMen& j) { return ItensX(j.winId(), "_NET_FRAME_EXTENTS"); }

void confere(TfMen& j, const CasoMoldura& caso)
{
    ASSERT_TRUE(espera([&] { return !acoes(j).isEmpty() && moldura(j).size() == 4; }, 5000)) << "o openbox não tomou a janela";
    const QList<quint32> permitidas = acoes(j);
    EXPECT_TRUE(permitidas.contains(AtomoX("_NET_WM_ACTION_CLOSE")));
    EXPECT_TRUE(permitidas.contains(AtomoX("_NET_WM_ACTION_MOVE")));
    for (const char* proibida : {"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                                 "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN"})
        EXPECT_FALSE(permitidas.contains(AtomoX(proibida))) << proibida;
    EXPECT_EQ(QString::fromUtf8(PropriedadeX(j.winId(), "_NET_WM_VISIBLE_NAME")), QStringLiteral("Mensagem"));

    // A title bar and a border. The designed outer size stays and the client gives up what they take, unless the
    // text made the client taller: then the text keeps its room above the buttons and the window grows.
    const QList<quint32> m = moldura(j);
    EXPECT_GT(m[2], m[3]) << "sem barra de título";
    const QSize margens(int(m[0] + m[1]), int(m[2] + m[3]));
    const int alturaCliente = caso.alonga ? j.Label1->geometry().bottom() + 1 + 10 + 26 + 10 : 195 - margens.height();
    EXPECT_TRUE(espera([&] { return j.size() == QSize(380 - margens.width(), alturaCliente); }, 5000))
        << j.width() << "x" << j.height() << " " << qPrintable(caso.texto);
    EXPECT_TRUE(espera([&] { return j.frameGeometry().size() == j.size() + margens; }, 5000));
    // Centred by that outer size: the frame was known before the window was placed.
    const QRect tela = QGuiApplication::primaryScreen()->geometry();
    const QRect externo = j.frameGeometry();
    EXPECT_EQ(externo.topLeft(),
              QPoint(tela.x() + (tela.width() - externo.width()) / 2, tela.y() + (tela.height() - externo.height()) / 2));
    if (caso.botoes != 0) {
        // Placed at paint time, from the client's final height.
        EXPECT_TRUE(espera([&] { return j.sim->y() == j.height() - 26 - 10; }, 5000)) << j.sim->y();
        EXPECT_LE(j.Label1->geometry().bottom() + 1 + 10, j.sim->y());
    }
}

void noOpenbox(const CasoMoldura& caso)
{
    if (caso.botoes == 0) {
        // Left open, as the program leaves a window without buttons.
        Mensagem(caso.titulo, caso.texto, 4, 0);
        TfMen* aberta = fMen;
        ASSERT_NE(aberta, nullptr);
        confere(*aberta, caso);
        delete aberta;
        return;
    }
    const quint16 r = comJanela(caso.titulo, caso.texto, 2, caso.botoes, [&](TfMen& j) {
        confere(j, caso);
        j.sim->click();
    });
    EXPECT_EQ(r, 1);
}

// Where the window manager tells the frame only once the window is shown, the first paint lays it out again: the
// designed outer width stays, a height given as the client's stays the client's.
void molduraSoDepoisDoShow()
{
    TfMen j;
    j.setWindowFlags(Qt::Dialog);
    j.defineAlturaCliente(300);
    ASSERT_TRUE(j.windowHandle() == nullptr || j.windowHandle()->frameMargins().isNull());
    j.show();
    ASSERT_TRUE(espera([&] { return !j.windowHandle()->frameMargins().isNull() && j.width() < 380; }, 5000)) << j.width();
    const QMargins m = j.windowHandle()->frameMargins();
    EXPECT_EQ(j.width(), 380 - m.left() - m.right());
    EXPECT_EQ(j.height(), 300);
}

const CasoMoldura casos[] = {
    {"semBotoes", QStringLiteral("pronto"), QStringLiteral("favor conferir o estoque"), 0, false},
    {"pergunta", QStringLiteral("Excluindo informações"), QStringLiteral("continuar?"), 3, false},
    {"textoAlongaAJanela", QStringLiteral("t"), QStringLiteral("1|2|3|4|5|6|7|8"), 3, true},
};

TEST(MolduraNoOpenbox, BarraDeTituloSoComFecharEMedidaExterna)
{
    if (qEnvironmentVariableIsSet(MarcaDoFilho)) {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(espera([] { return GerenciadorDeJanelas() == QLatin1String("Openbox"); }, 10000)) << "o openbox não subiu";
        // It names itself before it handles requests; a window of its own tells when it does.
        QWidget sonda;
        sonda.winId();
        ASSERT_TRUE(espera(
            [&] {
                PedeMoldura(sonda);
                return !sonda.windowHandle()->frameMargins().isNull();
            },
            10000))
            << "o openbox não respondeu";
        for (const CasoMoldura& caso : casos) {
            SCOPED_TRACE(caso.nome);
            noOpenbox(caso);
        }
        molduraSoDepoisDoShow();
        return;
    }
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (xvfbRun.isEmpty() || openbox.isEmpty())
        GTEST_SKIP() << "precisa de xvfb-run e openbox";

    QProcess filho;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QLatin1String(MarcaDoFilho), QStringLiteral("1"));
    ambiente.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // libxkbcommon-x11 hands strndup a counted buffer without a terminator, which strict string checks read past.
    if (ambiente.contains(QStringLiteral("ASAN_OPTIONS")))
        ambiente.insert(QStringLiteral("ASAN_OPTIONS"),
                        ambiente.value(QStringLiteral("ASAN_OPTIONS"))
                            .replace(QStringLiteral("strict_string_checks=1"), QStringLiteral("strict_string_checks=0")));
    filho.setProcessEnvironment(ambiente);
    filho.setProcessChannelMode(QProcess::MergedChannels);
    // The manager lives as long as the child: xvfb-run ends the display when the shell returns.
    const QString roteiro = QStringLiteral("\"$1\" & gerente=$!; \"$2\" --gtest_filter=MolduraNoOpenbox.*; r=$?; kill $gerente; exit $r");
    filho.start(xvfbRun,
                {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1024x768x24"), QStringLiteral("sh"),
                 QStringLiteral("-c"), roteiro, QStringLiteral("sh"), openbox, QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(filho.waitForFinished(90000)) << "o filho não terminou";
    const QByteArray saida = filho.readAll();
    EXPECT_EQ(filho.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(filho.exitCode(), 0) << saida.constData();
    // The child really ran the windows: a skip or an empty filter would also end with 0.
    EXPECT_TRUE(saida.contains("[       OK ] MolduraNoOpenbox.BarraDeTituloSoComFecharEMedidaExterna")) << saida.constData();
}

} // namespace
