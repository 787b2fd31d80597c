#include "app/core/execucao/RegistroExecucao.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using execucao::DadosExecucao;
using execucao::RegistroExecucao;

// The run logs on disk: one file of its own for every run, or a plain sentence saying there is none.
namespace {

QString Conteudo(const QString& arquivo)
{
    QFile f(arquivo);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

DadosExecucao Dados()
{
    DadosExecucao d;
    d.programa = QStringLiteral("linha de comando");
    d.simulacao = true;
    d.banco.server = QStringLiteral("/tmp");
    d.banco.database = QStringLiteral("loja");
    d.usuario = QStringLiteral("postgres");
    return d;
}

// A chain starts its stores on several threads in the same second, into a folder that already holds the logs of
// earlier runs of these seconds: each run gets a new file, and none of the old ones is touched.
TEST(RegistroExecucao, CadaExecucaoTemUmArquivoSeuMesmoComMuitasNoMesmoSegundo)
{
    QTemporaryDir pasta;
    ASSERT_TRUE(pasta.isValid());
    constexpr int Antigos = 120;
    constexpr int Execucoes = 150;
    constexpr int Threads = 10;
    // The seconds the runs below may start in, each already crowded.
    const QDateTime agora = QDateTime::currentDateTime();
    QStringList antigos;
    for (int s = 0; s < 6; ++s) {
        const QString base = pasta.filePath(QStringLiteral("execucao-") + agora.addSecs(s).toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
        for (int n = 1; n <= Antigos; ++n) {
            antigos << (n == 1 ? base + QStringLiteral(".log") : QStringLiteral("%1-%2.log").arg(base).arg(n));
            QFile f(antigos.last());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("antigo\n");
        }
    }

    std::mutex vez;
    std::vector<std::unique_ptr<RegistroExecucao>> registros;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < Execucoes / Threads; ++i) {
                auto r = std::make_unique<RegistroExecucao>(Dados(), pasta.path());
                const std::lock_guard<std::mutex> trava(vez);
                registros.push_back(std::move(r));
            }
        });
    for (std::thread& t : threads)
        t.join();

    QSet<QString> caminhos;
    for (const auto& r : registros) {
        EXPECT_EQ(r->problema(), QString());
        ASSERT_FALSE(r->caminho().isEmpty());
        caminhos << r->caminho();
        r->falhou(QStringLiteral("fim do teste"));
        EXPECT_TRUE(Conteudo(r->caminho()).startsWith(QStringLiteral("mesclar-produtos "))) << r->caminho().toStdString();
    }
    EXPECT_EQ(caminhos.size(), Execucoes);
    for (const QString& a : antigos)
        EXPECT_EQ(Conteudo(a), QStringLiteral("antigo\n")) << a.toStdString();
    EXPECT_EQ(QDir(pasta.path()).entryList(QDir::Files).size(), antigos.size() + Execucoes);
}

// A folder that cannot hold the log: the run has none, and the line the front shows says so and where.
TEST(RegistroExecucao, SemPastaGravavelDizQueNaoHaRegistro)
{
    QTemporaryDir pasta;
    ASSERT_TRUE(pasta.isValid());
    // A file where the folder should be: refused even to root.
    const QString ocupado = pasta.filePath(QStringLiteral("arquivo"));
    QFile f(ocupado);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const RegistroExecucao r(Dados(), ocupado + QStringLiteral("/registros"));
    EXPECT_TRUE(r.caminho().isEmpty());
    EXPECT_TRUE(r.problema().startsWith(
        QStringLiteral("Não foi possível gravar o registro da execução em %1/registros (").arg(QDir::toNativeSeparators(ocupado))))
        << r.problema().toStdString();
    EXPECT_TRUE(r.problema().endsWith(QStringLiteral("a simulação segue sem registro."))) << r.problema().toStdString();
    EXPECT_EQ(r.linhaFinal(), r.problema());
}

} // namespace
