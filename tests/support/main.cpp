#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Widget tests need no display; a caller that chose a platform (Xvfb runs) keeps it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The tool keeps its own settings under the user's configuration folder. Each test process gets a folder of
    // its own: the real one is never touched, and tests running side by side never see each other's settings.
    QTemporaryDir configuracao;
    if (!configuracao.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", configuracao.path().toUtf8());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
