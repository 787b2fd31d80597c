#include "referencia/ConexaoTeste.h"
#include "referencia/TabelasLoja.h"
#include "tests/support/BancoTeste.h"
#include "tests/support/LojaPequena.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

#include <pty.h>
#include <signal.h>
#include <unistd.h>

namespace {

// The chain of the test: healthy stores reached both ways (installation folder, server and database), and one of
// each kind of trouble. Small stores: the chain, not the merge, is under test.
constexpr int Saudaveis = 20;
const QString Sumida = QStringLiteral("sumida");
const QString Travada = QStringLiteral("travada");
const QString Recusa = QStringLiteral("recusa");
const QString Ascii = QStringLiteral("ascii");

// The throwaway server's helpers, without a database of the fixture's own: each test here makes its stores.
struct Servidor : BancoTeste {
    using BancoTeste::escreveConfig;
    using BancoTeste::servidor;
};

struct Saida {
    int codigo = -1;
    QString saida;
    QString erros;
};

// The chain of the test, written to its list file, and its twin merged alone: how a healthy store must end.
struct Rede {
    QString lista;
    QStringList saudaveis, rotulos;
    QString travada, recusa, ascii;
    QStringList esperado;
};

class Frota : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        prefixo_ = QStringLiteral("f_%1_%2").arg(QCoreApplication::applicationPid()).arg(QRandomGenerator::global()->generate() & 0xffff);
        // One store built once, copied for every other: a copy is far quicker than loading the schema again.
        modelo_ = prefixo_ + QStringLiteral("_modelo");
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("create database %1").arg(modelo_));
        QFile f(QStringLiteral(MESCLAR_LOJA_SQL));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        executaNoServidor(modelo_, QString::fromUtf8(f.readAll()) + QString::fromUtf8(LojaPequena));
    }
    static void TearDownTestSuite()
    {
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop database if exists %1").arg(modelo_));
    }

    void SetUp() override
    {
        ASSERT_TRUE(pasta_.isValid());
        QDir().mkpath(pasta_.filePath(QStringLiteral("config/mesclar-produtos")));
        // A held lock is met after one second instead of thirty.
        QFile ini(pasta_.filePath(QStringLiteral("config/mesclar-produtos/mesclar-produtos.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[banco]\nesperaBloqueio=1\n");
    }
    void TearDown() override
    {
        for (const QString& b : criados_)
            ApagaBanco(b);
    }

    QString cria(const QString& nome)
    {
        const QString banco = prefixo_ + u'_' + nome;
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("create database %1 template %2").arg(banco, modelo_));
        criados_ << banco;
        return banco;
    }
    // A store in SQL_ASCII: the schema loaded into a database of its own, a description in Windows-1252 bytes.
    QString criaAscii()
    {
        const QString banco = prefixo_ + u'_' + Ascii;
        executaNoServidor(
            QStringLiteral("postgres"),
            QStringLiteral("create database %1 encoding 'SQL_ASCII' template template0 lc_collate 'C' lc_ctype 'C'").arg(banco));
        criados_ << banco;
        QFile f(QStringLiteral(MESCLAR_LOJA_SQL));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        executaNoServidor(banco, QString::fromUtf8(f.readAll()) + QString::fromUtf8(LojaPequena));
        executaNoServidor(banco,
                          QStringLiteral("update mercador set mer = convert_from('\\x4665696ae36f'::bytea, 'SQL_ASCII') where cod = 12"));
        return banco;
    }

    // A line of the list: every other store through an installation folder.
    QString linhaDe(const QString& banco, const QString& rotulo, bool pasta)
    {
        if (!pasta)
            return QStringLiteral("[%1]/%2 | %3").arg(Servidor::servidor(), banco, rotulo);
        const QString local = pasta_.filePath(QStringLiteral("lojas/") + rotulo);
        Servidor::escreveConfig(local, Servidor::servidor(), banco);
        return local + QStringLiteral(" | ") + rotulo;
    }

    QString escreveLista(const QString& texto) const
    {
        const QString arquivo = pasta_.filePath(QStringLiteral("lojas.txt"));
        QFile f(arquivo);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(texto.toUtf8());
        return arquivo;
    }

    Saida roda(const QStringList& argumentos) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), pasta_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), pasta_.filePath(QStringLiteral("dados")));
        env.insert(QStringLiteral("PGPASSFILE"), pasta_.filePath(QStringLiteral("sem-pgpass")));
        env.remove(QStringLiteral("PGPASSWORD"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(MESCLAR_CLI), argumentos);
        p.closeWriteChannel();
        if (!p.waitForFinished(240000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "o programa não terminou";
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    static QStringList dump(const QString& banco)
    {
        auto c = ConectaTeste(Servidor::servidor(), banco);
        QStringList out;
        for (const QString& t : TabelasDaLoja()) {
            out << QStringLiteral("-- ") + t;
            const dados::Resultado r = c->executa(QStringLiteral("select x::text as linha from %1 x order by x::text").arg(t));
            for (int i = 0; i < r.linhas(); ++i)
                out << r.texto(i, QStringLiteral("linha"));
        }
        return out;
    }
    static QString valor(const QString& banco, const QString& sql)
    {
        auto c = ConectaTeste(Servidor::servidor(), banco);
        const dados::Resultado r = c->executa(sql);
        return r.linhas() > 0 ? r.texto(0, 0) : QString();
    }

    Rede montaRede();

    QTemporaryDir pasta_;
    QStringList criados_;
    static inline QString prefixo_;
    static inline QString modelo_;
};

// Each sheet of a workbook as a list of rows, read back by openpyxl under Debian's own python.
QJsonObject LePlanilha(const QString& arquivo)
{
    const char* const leitor = R"PY(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps({ws.title: [[("" if c.value is None else str(c.value)) for c in r] for r in ws.iter_rows()] for ws in wb}))
)PY";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(leitor), arquivo});
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

Rede Frota::montaRede()
{
    Rede rede;
    QStringList lista = {QStringLiteral("# rede de teste"), QString()};
    for (int i = 0; i < Saudaveis; ++i) {
        const QString rotulo = QStringLiteral("loja%1").arg(i, 2, 10, QLatin1Char('0'));
        rede.saudaveis << cria(rotulo);
        rede.rotulos << rotulo;
        lista << linhaDe(rede.saudaveis.last(), rotulo, i % 2 == 0);
    }
    lista << linhaDe(prefixo_ + QStringLiteral("_nao_existe"), Sumida, false);
    rede.travada = cria(Travada);
    lista << linhaDe(rede.travada, Travada, true);
    rede.recusa = cria(Recusa);
    executaNoServidor(rede.recusa,
                      QStringLiteral("create function recusa() returns trigger language plpgsql as $$ begin "
                                     "if old.codmer = 20 then raise exception 'item do produto 20 bloqueado'; end if; "
                                     "return new; end $$; create trigger recusa before update on itepedsa for each row "
                                     "execute procedure recusa()"));
    lista << linhaDe(rede.recusa, Recusa, false);
    rede.ascii = criaAscii();
    lista << linhaDe(rede.ascii, Ascii, true);
    rede.lista = escreveLista(lista.join(u'\n'));

    const QString gemeo = cria(QStringLiteral("gemeo"));
    Servidor::escreveConfig(pasta_.filePath(QStringLiteral("gemeo")), Servidor::servidor(), gemeo);
    const Saida sozinha = roda({QStringLiteral("--local"), pasta_.filePath(QStringLiteral("gemeo")), QStringLiteral("--sim")});
    EXPECT_EQ(sozinha.codigo, 0) << sozinha.erros.toStdString();
    rede.esperado = dump(gemeo);
    return rede;
}

// The report read back: each store's groups with their outcome, and its row of the totals sheet.
void ConfereRelatorio(const QString& relatorio, const QStringList& rotulos)
{
    const QJsonObject planilha = LePlanilha(relatorio);
    QMap<QString, QStringList> situacoes; // store -> its groups' outcome, from the groups' sheet
    const QJsonArray grupos = planilha.value(QStringLiteral("Grupos")).toArray();
    for (qsizetype i = 1; i < grupos.size(); ++i)
        situacoes[grupos[i].toArray().first().toString()] << grupos[i].toArray().last().toString();
    QMap<QString, QStringList> lojas; // store -> outcome and journal run, from the totals sheet
    const QJsonArray totais = planilha.value(QStringLiteral("Lojas")).toArray();
    for (qsizetype i = 1; i < totais.size(); ++i)
        lojas[totais[i].toArray()[0].toString()] = {totais[i].toArray()[1].toString(), totais[i].toArray()[4].toString()};
    EXPECT_EQ(lojas.size(), rotulos.size() + 4);
    for (const QString& rotulo : rotulos) {
        EXPECT_EQ(situacoes.value(rotulo), QStringList({QStringLiteral("mesclado"), QStringLiteral("mesclado")})) << rotulo.toStdString();
        EXPECT_EQ(lojas.value(rotulo), QStringList({QStringLiteral("concluída"), QStringLiteral("1")})) << rotulo.toStdString();
    }
    EXPECT_EQ(situacoes.value(Recusa), QStringList({QStringLiteral("mesclado"), QStringLiteral("recusado")}));
    EXPECT_FALSE(situacoes.contains(Sumida));
    EXPECT_EQ(lojas.value(Sumida).value(0), QStringLiteral("falhou"));
    EXPECT_EQ(lojas.value(Travada).value(0), QStringLiteral("falhou"));
    EXPECT_EQ(lojas.value(Ascii), QStringList({QStringLiteral("concluída"), QStringLiteral("1")}));
}

// The whole chain: healthy stores end as one store's run leaves its twin; the missing database and the held lock fail
// with their reasons while the others go on; a refused group makes its store's outcome, not the chain's end; the
// report has each store's groups and one totals row per store; --continuar then runs only the stores not completed.
TEST_F(Frota, RedeDeLojasComFalhasRelatorioEContinuacao)
{
    const Rede r = montaRede();
    const QString& travada = r.travada;
    const QString& recusa = r.recusa;
    const QString& ascii = r.ascii;
    const QString& arquivoLista = r.lista;
    const QStringList& esperado = r.esperado;
    auto bloqueio = ConectaTeste(Servidor::servidor(), travada);
    bloqueio->executa(QStringLiteral("begin"));
    bloqueio->executa(QStringLiteral("lock table itedevco in access exclusive mode"));
    const QString relatorio = pasta_.filePath(QStringLiteral("rede.xlsx"));
    const Saida rede = roda({QStringLiteral("--lojas"), arquivoLista, QStringLiteral("--sim"), QStringLiteral("--relatorio"), relatorio});
    bloqueio->executa(QStringLiteral("rollback"));

    EXPECT_EQ(rede.codigo, 1) << rede.saida.toStdString() << rede.erros.toStdString();
    for (const QString& b : r.saudaveis)
        EXPECT_EQ(dump(b), esperado) << b.toStdString();
    EXPECT_TRUE(rede.saida.contains(QStringLiteral("[%1] falhou\n").arg(Sumida))) << rede.saida.toStdString();
    EXPECT_TRUE(rede.saida.contains(QStringLiteral("\"%1_nao_existe\" não existe").arg(prefixo_))) << rede.saida.toStdString();
    // A store given by its line is told to check that line, not a config.ini it does not have.
    EXPECT_TRUE(rede.saida.contains(QStringLiteral("Confira o nome do banco na linha desta loja na lista de lojas")))
        << rede.saida.toStdString();
    EXPECT_TRUE(rede.saida.contains(QStringLiteral("[%1] falhou").arg(Travada))) << rede.saida.toStdString();
    EXPECT_TRUE(rede.saida.contains(QStringLiteral("Outra sessão mantém bloqueado"))) << rede.saida.toStdString();
    EXPECT_TRUE(rede.saida.contains(QStringLiteral("[%1] erro:ItePedSa").arg(Recusa))) << rede.saida.toStdString();
    EXPECT_TRUE(rede.saida.contains(QStringLiteral("[%1] concluída com grupos recusados").arg(Recusa))) << rede.saida.toStdString();
    // The refused group stays whole; the other one is merged.
    EXPECT_EQ(valor(recusa, QStringLiteral("select string_agg(cod::text, ',' order by cod) from mercador")), QStringLiteral("12,20,21"));
    // The SQL_ASCII store merged as any other, its bytes untouched.
    EXPECT_EQ(valor(ascii, QStringLiteral("select string_agg(cod::text, ',' order by cod) from mercador")), QStringLiteral("12,21"));
    EXPECT_EQ(valor(ascii, QStringLiteral("select encode(mer::bytea, 'hex') from mercador where cod = 12")),
              QStringLiteral("4665696ae36f"));

    ConfereRelatorio(relatorio, r.rotulos);

    // Again, with the lock gone: only the store that failed there runs; the completed ones are skipped untouched.
    const Saida continua = roda({QStringLiteral("--lojas"), arquivoLista, QStringLiteral("--sim"), QStringLiteral("--continuar")});
    EXPECT_EQ(continua.codigo, 1) << continua.saida.toStdString() << continua.erros.toStdString();
    EXPECT_TRUE(continua.saida.contains(QStringLiteral("[%1] concluída:").arg(Travada))) << continua.saida.toStdString();
    EXPECT_EQ(dump(travada), esperado);
    for (const QString& rotulo : {QStringLiteral("loja00"), QStringLiteral("loja01"), Recusa, Ascii})
        EXPECT_TRUE(continua.saida.contains(QStringLiteral("[%1] pulada (já concluída): execução 1 do diário").arg(rotulo)))
            << continua.saida.toStdString();
    for (const QString& b : r.saudaveis + QStringList{recusa, ascii})
        EXPECT_EQ(valor(b, QStringLiteral("select count(*) from mesclagem.rodada")), QStringLiteral("1")) << b.toStdString();
    EXPECT_TRUE(continua.saida.contains(QStringLiteral("[%1] falhou").arg(Sumida)));

    // A store's last run with other options is not the run asked for: with equivalent barcodes joined, none is skipped.
    const Saida outra = roda({QStringLiteral("--lojas"), arquivoLista, QStringLiteral("--sim"), QStringLiteral("--continuar"),
                              QStringLiteral("--codigos-equivalentes")});
    for (const QString& rotulo : {QStringLiteral("loja00"), QStringLiteral("loja01"), Recusa, Ascii})
        EXPECT_FALSE(outra.saida.contains(QStringLiteral("[%1] pulada").arg(rotulo))) << outra.saida.toStdString();
    // Those already merged have nothing left to merge: they say so and keep their journal as it was.
    for (const QString& rotulo : {QStringLiteral("loja00"), QStringLiteral("loja01"), Ascii})
        EXPECT_TRUE(outra.saida.contains(QStringLiteral("[%1] nada a mesclar").arg(rotulo))) << outra.saida.toStdString();
    for (const QString& b : r.saudaveis + QStringList{ascii})
        EXPECT_EQ(valor(b, QStringLiteral("select count(*) from mesclagem.rodada")), QStringLiteral("1")) << b.toStdString();
}

// Ctrl-C in the middle of a chain: the running stores roll back the batch in hand and keep what they committed, the
// stores not yet started are left alone, the exit status is 4; --continuar then finishes the chain.
TEST_F(Frota, CtrlCParaTodasAsLojasEContinuarTermina)
{
    constexpr int Lojas = 6;
    QStringList lista, bancos;
    for (int i = 0; i < Lojas; ++i) {
        const QString rotulo = QStringLiteral("lenta%1").arg(i);
        const QString banco = cria(rotulo);
        // Each deleted product takes a while: the stop lands inside a store's run.
        executaNoServidor(banco,
                          QStringLiteral("create function devagar() returns trigger language plpgsql as "
                                         "$$ begin perform pg_sleep(0.4); return old; end $$; "
                                         "create trigger devagar before delete on mercador for each row execute procedure devagar()"));
        lista << linhaDe(banco, rotulo, false);
        bancos << banco;
    }
    const QString arquivoLista = escreveLista(lista.join(u'\n'));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), pasta_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), pasta_.filePath(QStringLiteral("dados")));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(MESCLAR_CLI),
            {QStringLiteral("--lojas"), arquivoLista, QStringLiteral("--sim"), QStringLiteral("--paralelo"), QStringLiteral("2"),
             QStringLiteral("--lote"), QStringLiteral("1")});
    ASSERT_TRUE(p.waitForStarted());
    const QString grupoA = QStringLiteral("select count(*) from mercador where codbar = 'A'");
    QDeadlineTimer prazo(60000);
    while (!prazo.hasExpired() && valor(bancos.first(), grupoA) != QStringLiteral("1"))
        QThread::msleep(20);
    ASSERT_EQ(kill(pid_t(p.processId()), SIGINT), 0);
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString saida = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 4) << saida.toStdString() << p.readAllStandardError().toStdString();
    EXPECT_TRUE(saida.contains(QStringLiteral("Interrompidas (os grupos gravados ficam mesclados)"))) << saida.toStdString();
    EXPECT_TRUE(saida.contains(QStringLiteral("Não iniciadas (nada foi feito nelas)"))) << saida.toStdString();
    for (int i = 0; i < Lojas; ++i) {
        // Each group merged whole or not at all.
        EXPECT_TRUE(QStringList({QStringLiteral("1"), QStringLiteral("3")}).contains(valor(bancos[i], grupoA))) << i;
        EXPECT_TRUE(QStringList({QStringLiteral("1"), QStringLiteral("2")})
                        .contains(valor(bancos[i], QStringLiteral("select count(*) from mercador where codbar = 'B'"))))
            << i;
    }
    // The last store never had its turn: not even its journal was made.
    EXPECT_EQ(valor(bancos.last(), QStringLiteral("select to_regclass('mesclagem.rodada') is null")), QStringLiteral("t"));

    const Saida continua = roda({QStringLiteral("--lojas"), arquivoLista, QStringLiteral("--sim"), QStringLiteral("--continuar")});
    EXPECT_EQ(continua.codigo, 0) << continua.saida.toStdString() << continua.erros.toStdString();
    for (const QString& b : bancos)
        EXPECT_EQ(valor(b, QStringLiteral("select string_agg(cod::text, ',' order by cod) from mercador")), QStringLiteral("12,21"));
}

// Stores on one server as one user that logs in by password: the password is asked once, on the terminal, and reused.
TEST_F(Frota, SenhaPerguntadaUmaVezPorServidorEUsuario)
{
    const QByteArray senha = "s3nh@-da-rede";
    const QString papel = QStringLiteral("mesclar_senha_") + prefixo_;
    executaNoServidor(QStringLiteral("postgres"),
                      QStringLiteral("create role %1 login password '%2' in role mesclar_senha").arg(papel, QString::fromLatin1(senha)));
    QStringList lista;
    for (int i = 0; i < 3; ++i) {
        const QString banco = cria(QStringLiteral("senha%1").arg(i));
        executaNoServidor(
            banco,
            QStringLiteral("grant all on all tables in schema public to %1; grant all on all sequences in schema public to %1").arg(papel));
        lista << linhaDe(banco, QStringLiteral("senha%1").arg(i), i == 0);
    }
    int mestre = -1, escravo = -1;
    ASSERT_EQ(openpty(&mestre, &escravo, nullptr, nullptr, nullptr), 0);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), pasta_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), pasta_.filePath(QStringLiteral("dados")));
    env.insert(QStringLiteral("PGPASSFILE"), pasta_.filePath(QStringLiteral("sem-pgpass")));
    env.remove(QStringLiteral("PGPASSWORD"));
    p.setProcessEnvironment(env);
    p.setChildProcessModifier([escravo] { dup2(escravo, STDIN_FILENO); });
    p.start(QStringLiteral(MESCLAR_CLI),
            {QStringLiteral("--lojas"), escreveLista(lista.join(u'\n')), QStringLiteral("--usuario"), papel, QStringLiteral("--simular")});
    // The answer goes in only once the prompt is out: echo is turned off just before it.
    QByteArray erros;
    const QByteArray pergunta = QStringLiteral("Senha do usuário %1 no banco: ").arg(papel).toUtf8();
    QDeadlineTimer prazo(60000);
    while (!erros.contains(pergunta) && !prazo.hasExpired() && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(100);
        erros += p.readAllStandardError();
    }
    ASSERT_EQ(write(mestre, senha.constData() + 0, size_t(senha.size())), senha.size());
    ASSERT_EQ(write(mestre, "\n", 1), 1);
    ASSERT_TRUE(p.waitForFinished(60000));
    erros += p.readAllStandardError();
    close(mestre);
    close(escravo);

    EXPECT_EQ(p.exitCode(), 0) << erros.toStdString();
    EXPECT_EQ(erros.count(pergunta), 1) << erros.toStdString();
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput())
                  .count(QStringLiteral("] simulação concluída: 2 grupos com duplicados seriam mesclados")),
              3);
}

// In `lista`, {servidor} and {banco} name the store of the list's first line, {pasta} an installation folder whose
// config.ini names it, {atalho} a symlink to that folder, {soquete} one to the server's socket folder, {vazia} a folder
// without a config.ini and {atalho_vazia} a symlink to it.
struct CasoLista {
    const char* nome;
    const char* lista;
    QStringList opcoes;
    const char* mensagem;
    const char* ausente = nullptr; // what the message must not repeat
};

void PrintTo(const CasoLista& c, std::ostream* os) { *os << c.nome; }

class ListaInvalida : public Frota, public ::testing::WithParamInterface<CasoLista> {};

// A list or a command line the chain cannot run is refused before any store is touched, saying where.
TEST_P(ListaInvalida, RecusaAntesDeComecar)
{
    const CasoLista& caso = GetParam();
    const QString banco = cria(QStringLiteral("intocada"));
    const QStringList antes = dump(banco);
    const QString pasta = pasta_.filePath(QStringLiteral("instalacao"));
    Servidor::escreveConfig(pasta, Servidor::servidor(), banco);
    ASSERT_TRUE(QFile::link(pasta, pasta_.filePath(QStringLiteral("atalho"))));
    ASSERT_TRUE(QFile::link(Servidor::servidor(), pasta_.filePath(QStringLiteral("soquete"))));
    ASSERT_TRUE(QDir().mkpath(pasta_.filePath(QStringLiteral("vazia"))));
    ASSERT_TRUE(QFile::link(pasta_.filePath(QStringLiteral("vazia")), pasta_.filePath(QStringLiteral("atalho_vazia"))));
    const QString linhas = QString::fromUtf8(caso.lista)
                               .replace(QStringLiteral("{servidor}"), Servidor::servidor())
                               .replace(QStringLiteral("{banco}"), banco)
                               .replace(QStringLiteral("{pasta}"), pasta)
                               .replace(QStringLiteral("{atalho_vazia}"), pasta_.filePath(QStringLiteral("atalho_vazia")))
                               .replace(QStringLiteral("{atalho}"), pasta_.filePath(QStringLiteral("atalho")))
                               .replace(QStringLiteral("{vazia}"), pasta_.filePath(QStringLiteral("vazia")))
                               .replace(QStringLiteral("{soquete}"), pasta_.filePath(QStringLiteral("soquete")));
    const QString lista = escreveLista(QStringLiteral("[%1]/%2\n").arg(Servidor::servidor(), banco) + linhas);
    const Saida s = roda(QStringList{QStringLiteral("--lojas"), lista, QStringLiteral("--sim")} + caso.opcoes);
    EXPECT_EQ(s.codigo, 2) << s.erros.toStdString() << s.saida.toStdString();
    EXPECT_TRUE(s.erros.contains(QString::fromUtf8(caso.mensagem))) << s.erros.toStdString();
    if (caso.ausente) {
        EXPECT_FALSE(s.erros.contains(QString::fromUtf8(caso.ausente))) << s.erros.toStdString();
        EXPECT_FALSE(s.saida.contains(QString::fromUtf8(caso.ausente))) << s.saida.toStdString();
    }
    EXPECT_EQ(dump(banco), antes);
}

INSTANTIATE_TEST_SUITE_P(
    Frota, ListaInvalida,
    ::testing::Values(
        CasoLista{"porta_fora_da_faixa", "# x\nservidor:99999/loja\n", {}, "linha 3: porta inválida: 99999"},
        CasoLista{"sem_banco", "\nservidor.exemplo\n", {}, "linha 3: \"servidor.exemplo\" não é uma pasta de instalação"},
        CasoLista{"rotulo_vazio", "servidor/loja |\n", {}, "linha 2: rótulo vazio"},
        CasoLista{"usuario_vazio", "@servidor/loja\n", {}, "linha 2: \"@servidor/loja\" não é"},
        CasoLista{"banco_com_barra", "servidor/loja/extra\n", {}, "linha 2: \"servidor/loja/extra\" não é"},
        CasoLista{"a_mesma_loja_duas_vezes", "servidor/loja\nservidor:5432/loja | de novo\n", {}, "linha 3: a mesma loja da linha 2"},
        // The same database however the line reaches it: through a folder's config.ini, a symlink to the folder or to
        // the socket folder, another user.
        CasoLista{"pasta_da_mesma_loja", "# a pasta\n{pasta} | pela pasta\n", {}, "linha 3: a mesma loja da linha 1"},
        CasoLista{"atalho_da_pasta", "{atalho}\n", {}, "linha 2: a mesma loja da linha 1"},
        CasoLista{"atalho_de_pasta_sem_config", "{vazia}\n{atalho_vazia} | de novo\n", {}, "linha 3: a mesma loja da linha 2"},
        CasoLista{"atalho_do_soquete", "[{soquete}]/{banco} | pelo atalho\n", {}, "linha 2: a mesma loja da linha 1"},
        CasoLista{"outro_usuario", "tecnico@[{servidor}]/{banco}\n", {}, "linha 2: a mesma loja da linha 1"},
        // A password is refused and never repeated.
        CasoLista{"senha_na_linha", "tecnico:senha123@[{servidor}]/f3\n", {}, "linha 2: a linha traz uma senha", "senha123"},
        CasoLista{
            "senha_num_endereco", "postgresql://tecnico:senha123@servidor/f3 | loja\n", {}, "linha 2: a linha traz uma senha", "senha123"},
        CasoLista{"senha_por_palavra", "host=servidor password=senha123 dbname=f3\n", {}, "linha 2: a linha traz uma senha", "senha123"},
        CasoLista{"com_local", "", {QStringLiteral("--local"), QStringLiteral("/tmp")}, "use --local (uma loja) ou --lojas (uma rede)"},
        CasoLista{"com_desfazer", "", {QStringLiteral("--desfazer"), QStringLiteral("1")}, "--diario e --desfazer são de uma loja só"},
        CasoLista{"paralelo_zero", "", {QStringLiteral("--paralelo"), QStringLiteral("0")}, "--paralelo inválido: 0"}),
    [](const ::testing::TestParamInfo<CasoLista>& i) { return std::string(i.param.nome); });

} // namespace
