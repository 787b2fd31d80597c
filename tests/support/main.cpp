// The main of every test program. Built twice: with MESCLAR_TESTES_JANELAS for the programs that open windows
// (a QApplication on the offscreen platform, with the program's font substitutions), and without it for the
// core tests, which then link no widgets at all.
#ifdef MESCLAR_TESTES_JANELAS
#include "common/Fontes.h"
#include "common/Men.h"

#include <QApplication>
using Aplicacao = QApplication;
#else
#include <QCoreApplication>
using Aplicacao = QCoreApplication;
#endif

#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
#ifdef MESCLAR_TESTES_JANELAS
    // Widget tests need no display; a caller that chose a platform (Xvfb runs) keeps it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // The tool keeps its own settings under the user's configuration folder. Each test process gets a folder of
    // its own: the real one is never touched, and tests running side by side never see each other's settings.
    QTemporaryDir configuracao;
    if (!configuracao.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", configuracao.path().toUtf8());
    // Likewise the run logs, under the user's data folder.
    QTemporaryDir dados;
    if (!dados.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", dados.path().toUtf8());
    Aplicacao app(argc, argv);
#ifdef MESCLAR_TESTES_JANELAS
    // As the program does at its start, so that the windows are measured with the fonts they are drawn with.
    InstalaSubstituicoesDeFontes();
    // The tests answer a message window as soon as it is up; the wait before an answer counts has a test of its own.
    TfMen::esperaParaResponderMs = 0;
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
