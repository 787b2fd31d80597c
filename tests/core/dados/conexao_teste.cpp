#include "app/core/dados/ConexaoBanco.h"
#include "app/core/textos/Diagnostico.h"
#include "common/Inis.h"
#include "tests/support/BancoTeste.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using dados::AbreConexao;
using dados::ArquivoConfig;
using dados::ArquivoConfiguracaoFerramenta;
using dados::ConfigLoja;
using dados::ErroConfiguracao;
using dados::LeConfig;
using dados::PedeSenha;

class ConexaoLoja : public BancoTeste {
protected:
    void SetUp() override
    {
        BancoTeste::SetUp();
        ASSERT_TRUE(pasta_.isValid());
        QFile::remove(ArquivoConfiguracaoFerramenta());
        local_ = pasta_.path();
    }
    void escreve(const QByteArray& conteudo) const
    {
        QDir().mkpath(pasta_.path() + QStringLiteral("/ini"));
        QFile f(pasta_.path() + QStringLiteral("/ini/config.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(conteudo);
    }
    QTemporaryDir pasta_;
    QString local_;
};

TEST_F(ConexaoLoja, ArquivoDeConfiguracaoUsaBarrasInvertidasComoSeparador)
{
    EXPECT_EQ(ArquivoConfig(QStringLiteral("C:\\loja")), QStringLiteral("C:/loja/ini/config.ini"));
    EXPECT_EQ(ArquivoConfig(QString()), QStringLiteral("/ini/config.ini"));
    EXPECT_EQ(ArquivoConfig(QStringLiteral("/srv/loja")), QStringLiteral("/srv/loja/ini/config.ini"));
}

TEST_F(ConexaoLoja, ChavesSemDiferencaDeMaiusculas)
{
    escreve("[Geral]\r\nServer=" + servidor().toUtf8() + "\r\nDATABASE=" + nomeBanco().toUtf8() + "\r\n");
    const ConfigLoja c = LeConfig(local_);
    EXPECT_EQ(c.server, servidor());
    EXPECT_EQ(c.database, nomeBanco());
}

// A NUL byte cuts the rest of the file: a value it cuts is refused with its line, never read short (a database name
// cut to a prefix may be another store's).
TEST_F(ConexaoLoja, CaractereNuloNoConfigIniRecusadoComALinha)
{
    const struct {
        const char* nome;
        QByteArray conteudo;
        bool recusa;
    } casos[] = {
        {"no nome do banco", QByteArray("[geral]\r\nserver=x\r\nDatabase=loja") + QByteArray(1, '\0') + "01\r\n", true},
        {"antes do banco", QByteArray("[geral]\r\nserver=x") + QByteArray(1, '\0') + "\r\nDatabase=loja01\r\n", true},
        {"depois de tudo", QByteArray("[geral]\r\nserver=x\r\nDatabase=loja01\r\n") + QByteArray(1, '\0'), false},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        escreve(caso.conteudo);
        if (!caso.recusa) {
            EXPECT_EQ(LeConfig(local_).database, QStringLiteral("loja01"));
            continue;
        }
        try {
            LeConfig(local_);
            ADD_FAILURE() << "o valor cortado foi aceito";
        } catch (const ErroConfiguracao& e) {
            EXPECT_TRUE(e.mensagem().contains(QStringLiteral("caractere nulo (byte 0) na linha"))) << e.mensagem().toStdString();
        }
    }
}

TEST_F(ConexaoLoja, SemSecaoGeralOsValoresFicamVazios)
{
    escreve("[outra]\r\nserver=x\r\nDatabase=y\r\n");
    const ConfigLoja c = LeConfig(local_);
    EXPECT_TRUE(c.server.isEmpty());
    EXPECT_TRUE(c.database.isEmpty());
}

TEST_F(ConexaoLoja, CadaRodadaAbreUmaConexaoNovaEGuardaOUsuario)
{
    escreveConfig(local_, servidor(), nomeBanco());
    bool pediuSenha = false;
    const PedeSenha pede = [&](const QString&) {
        pediuSenha = true;
        return std::optional<QString>();
    };

    auto conexao = AbreConexao(local_, pede);
    ASSERT_TRUE(conexao);
    const int primeiro = conexao->pidServidor();
    EXPECT_EQ(conexao->executa(QStringLiteral("select current_database()")).texto(0, 0), nomeBanco());
    EXPECT_EQ(conexao->usuario(), QStringLiteral("postgres"));

    conexao = AbreConexao(local_, pede);
    EXPECT_NE(conexao->pidServidor(), primeiro);
    // The first connection was closed when its owner let it go, not left behind.
    EXPECT_EQ(valor(QStringLiteral("select count(*) from pg_stat_activity where pid = %1").arg(primeiro)), QStringLiteral("0"));
    EXPECT_FALSE(pediuSenha);
    EXPECT_EQ(TIni(ArquivoConfiguracaoFerramenta()).ReadString(QStringLiteral("banco"), QStringLiteral("usuario"), QString()),
              QStringLiteral("postgres"));
}

// A failed connection is sorted by what the server did, and keeps the server's text.
TEST_F(ConexaoLoja, FalhaDeConexaoLevaAMensagemDoServidor)
{
    struct Caso {
        QString server, database;
        const char* trecho;
        bool servidorInacessivel;
    };
    const Caso casos[] = {
        {QStringLiteral("/nao/existe/mesclar"), nomeBanco(), "/nao/existe/mesclar", true},
        {servidor(), QStringLiteral("banco_que_nao_existe"), "banco_que_nao_existe", false},
    };
    for (const Caso& c : casos) {
        escreveConfig(local_, c.server, c.database);
        try {
            AbreConexao(local_, {});
            ADD_FAILURE() << "conectou com " << c.server.toStdString();
        } catch (const dados::ErroConexao& e) {
            EXPECT_TRUE(e.mensagem().contains(QLatin1String(c.trecho))) << e.what();
            EXPECT_EQ(dynamic_cast<const dados::ErroServidorInacessivel*>(&e) != nullptr, c.servidorInacessivel) << e.what();
            EXPECT_EQ(dynamic_cast<const dados::ErroBancoInexistente*>(&e) != nullptr, !c.servidorInacessivel) << e.what();
            EXPECT_EQ(e.banco(), c.database);
        }
    }
}

// The database exists, but the user has no right to connect to it: not mistaken for a missing database.
TEST_F(ConexaoLoja, BancoSemDireitoDeConexao)
{
    const QString papel = QStringLiteral("mesclar_sem_connect_") + nomeBanco();
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("create role %1 login").arg(papel));
    executa(QStringLiteral("revoke connect on database %1 from public").arg(nomeBanco()));
    escreveConfig(local_, servidor(), nomeBanco());
    EXPECT_THROW(AbreConexao(local_, {}, papel), dados::ErroAcessoNegado);
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop role %1").arg(papel));
}

// Results read by the column's name as the query spelled it, booleans from the server's text form.
TEST_F(ConexaoLoja, ResultadoLidoPeloNomeDaColuna)
{
    escreveConfig(local_, servidor(), nomeBanco());
    const auto conexao = AbreConexao(local_, {});
    const dados::Resultado r = conexao->executa(
        QStringLiteral("select 7 as n, 'x' as \"Maiuscula\", null::int as nada, true as sim, false as nao, null::boolean as nulo_b"));
    EXPECT_EQ(r.inteiro(0, QStringLiteral("n")), 7);
    EXPECT_EQ(r.texto(0, QStringLiteral("Maiuscula")), QStringLiteral("x"));
    EXPECT_TRUE(r.nulo(0, QStringLiteral("nada")));
    EXPECT_EQ(r.inteiro(0, QStringLiteral("nada")), 0);
    const struct {
        const char* coluna;
        bool esperado;
    } booleanos[] = {{"sim", true}, {"nao", false}, {"nulo_b", false}};
    for (const auto& b : booleanos)
        EXPECT_EQ(r.booleano(0, QString::fromLatin1(b.coluna)), b.esperado) << b.coluna;
    // A name is never folded to lower case nor guessed: a column the query lacks is an error, not column 0.
    for (const char* ausente : {"maiuscula", "N", "outra"})
        EXPECT_THROW(r.texto(0, QString::fromLatin1(ausente)), dados::ErroBanco) << ausente;
}

// A step run with settings changed sees them changed, and the session gets back the values it had, not the defaults.
TEST_F(ConexaoLoja, AjustesValemNoPassoEVoltamAoQueEram)
{
    escreveConfig(local_, servidor(), nomeBanco());
    const auto conexao = AbreConexao(local_, {});
    dados::Transacao transacao(*conexao);
    conexao->executa(QStringLiteral("set local enable_seqscan = off"));
    conexao->executa(QStringLiteral("set local min_parallel_table_scan_size = '3MB'"));
    const auto le = [&] {
        const dados::Resultado r = conexao->executa(
            QStringLiteral("select current_setting('enable_seqscan') as a, current_setting('min_parallel_table_scan_size') as b,"
                           " current_setting('parallel_tuple_cost') as c"));
        return QStringList{r.texto(0, QStringLiteral("a")), r.texto(0, QStringLiteral("b")), r.texto(0, QStringLiteral("c"))};
    };
    const QStringList antes = le();
    QStringList durante;
    dados::ComAjustes(*conexao,
                      {{QStringLiteral("enable_seqscan"), QStringLiteral("on")},
                       {QStringLiteral("min_parallel_table_scan_size"), QStringLiteral("64")},
                       {QStringLiteral("parallel_tuple_cost"), QStringLiteral("0.001")},
                       // A setting an older server lacks (as enable_memoize before 14) is left out, not an error.
                       {QStringLiteral("enable_que_nao_existe"), QStringLiteral("off")}},
                      [&] { durante = le(); });
    EXPECT_EQ(durante, (QStringList{QStringLiteral("on"), QStringLiteral("512kB"), QStringLiteral("0.001")}));
    EXPECT_EQ(le(), antes);
    EXPECT_EQ(antes.mid(0, 2), (QStringList{QStringLiteral("off"), QStringLiteral("3MB")}));
    dados::ComAjuste(*conexao, QStringLiteral("enable_seqscan"), QStringLiteral("on"), [&] { durante = le(); });
    EXPECT_EQ(durante.first(), QStringLiteral("on"));
    EXPECT_EQ(le(), antes);
}

// An error keeps the server's first line, detail and hint, never the context that quotes the failing statement: a
// batch's statement holds every code of the batch, and its text would fill the terminal, the log and the journal.
TEST_F(ConexaoLoja, ErroSemOComandoQueOServidorCita)
{
    escreveConfig(local_, servidor(), nomeBanco());
    const auto conexao = AbreConexao(local_, {});
    try {
        conexao->executa(
            QStringLiteral("do $$ begin execute 'select 1 / 0 where ''' || repeat('7891000100012,', 20000) || ''' <> '''''; end $$"));
        FAIL() << "a divisão por zero passou";
    } catch (const dados::ErroBanco& e) {
        EXPECT_EQ(e.sqlstate(), QStringLiteral("22012"));
        EXPECT_TRUE(e.mensagem().contains(QStringLiteral("division by zero"))) << e.mensagem().toStdString();
        EXPECT_LT(e.mensagem().size(), 200) << e.mensagem().left(300).toStdString();
        // The statement travels apart, for the run log.
        EXPECT_TRUE(e.comando().startsWith(QStringLiteral("do $$ begin execute 'select 1 / 0"))) << e.comando().left(100).toStdString();
    }
    try {
        conexao->executa(QStringLiteral("insert into mercador (cod, codbar) values (1, 'A'), (1, 'B')"));
        FAIL() << "a chave repetida passou";
    } catch (const dados::ErroBanco& e) {
        EXPECT_TRUE(e.mensagem().contains(QStringLiteral("DETAIL:  Key (cod)=(1) already exists."))) << e.mensagem().toStdString();
    }
}

// A statement of named slots and self-numbered values reaches the server with each value bound where it was put, the
// store's text with a colon or a dollar sign in it included.
TEST_F(ConexaoLoja, ComandoComSlotsLevaCadaValorAoSeuLugar)
{
    escreveConfig(local_, servidor(), nomeBanco());
    const auto conexao = AbreConexao(local_, {});
    executa(QStringLiteral("insert into mercador (cod, codbar, mer) values (1, '10', 'a:b $1'), (2, '10', 'x'), (3, '20', 'y')"));
    dados::Comando dentro(QStringLiteral(R"(select m.cod from mercador m
 where m.codbar = :codbar
   and m.mer <> ':codbar')"));
    dentro.valor(QStringLiteral("codbar"), QStringLiteral("10"));
    dados::Comando sql(QStringLiteral(R"(select string_agg(t.cod::text || ':' || t.mer, ',' order by t.cod) as l
  from :tabela t
 where t.cod in (:dentro)
   and t.mer <> :fora)"));
    sql.trecho(QStringLiteral("tabela"), QStringLiteral("mercador")).valor(QStringLiteral("fora"), QStringLiteral("x"));
    sql.trecho(QStringLiteral("dentro"), dentro);
    EXPECT_EQ(conexao->executa(sql).texto(0, QStringLiteral("l")), QStringLiteral("1:a:b $1"));
    EXPECT_EQ(sql.parametros(), (dados::Parametros{QStringLiteral("x"), QStringLiteral("10")}));
}

// What a failed connection tells the technician: the sentence of what to check in the words of where it is read (no
// command-line option in the window, no window's field on the terminal), then the client library's or the server's
// own text on lines of their own under "Detalhe do servidor:", never inside the sentence nor indented.
TEST_F(ConexaoLoja, FalhaDeConexaoDizOQueConferirEDepoisODetalheDoServidor)
{
    const QString papel = QStringLiteral("mesclar_senha_diag_") + nomeBanco();
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("create role %1 login password 'certa' in role mesclar_senha").arg(papel));
    struct Caso {
        const char* nome;
        QString server, database, usuario;
        const char* frase; // the start of the sentence
    };
    const Caso casos[] = {
        {"servidor_inacessivel", QStringLiteral("/nao/existe/mesclar"), nomeBanco(), {}, "O servidor do banco de dados"},
        {"banco_inexistente", servidor(), QStringLiteral("banco_que_nao_existe"), {}, "O banco de dados \"banco_que_nao_existe\""},
        {"senha_errada", servidor(), nomeBanco(), papel, "O servidor recusou a entrada"},
    };
    const PedeSenha errada = [](QString&) { return std::optional<QString>(QStringLiteral("errada")); };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        escreveConfig(local_, c.server, c.database);
        try {
            AbreConexao(local_, errada, c.usuario);
            ADD_FAILURE() << "conectou";
        } catch (const dados::ErroConexao& e) {
            for (const textos::Leitor leitor : {textos::Leitor::Janela, textos::Leitor::Terminal}) {
                textos::diagnostico::Origem origem;
                origem.leitor = leitor;
                const QString texto = textos::diagnostico::Texto(e, origem);
                SCOPED_TRACE(texto.toStdString());
                const qsizetype detalhe = texto.indexOf(QStringLiteral("\nDetalhe do servidor:\n"));
                ASSERT_GT(detalhe, 0);
                const QString frase = texto.left(detalhe);
                EXPECT_TRUE(frase.startsWith(QString::fromUtf8(c.frase)));
                EXPECT_FALSE(frase.contains(u'\n'));
                // The server's text, whole, below; none of it above.
                const QStringList abaixo = texto.mid(detalhe + 1).split(u'\n').mid(1);
                ASSERT_FALSE(abaixo.isEmpty());
                for (const QString& l : abaixo) {
                    EXPECT_FALSE(l.isEmpty());
                    EXPECT_EQ(l, l.trimmed());
                    EXPECT_FALSE(frase.contains(l));
                }
                EXPECT_EQ(abaixo.join(u' ').simplified(), e.mensagem().simplified());
                if (leitor == textos::Leitor::Janela)
                    EXPECT_FALSE(frase.contains(QStringLiteral("--")));
                else
                    EXPECT_FALSE(frase.contains(QStringLiteral("janela")) || frase.contains(QStringLiteral("campo")));
            }
        }
    }
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop role %1").arg(papel));
}
