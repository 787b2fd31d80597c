#pragma once

// The command-line program run as a separate process against a store of the throwaway server: the fixture and
// the small store that the command-line tests share.

#include "referencia/ConexaoTeste.h"
#include "referencia/TabelasLoja.h"
#include "tests/falhas/Invariantes.h"
#include "tests/support/BancoTeste.h"
#include "tests/support/CenarioFalha.h"
#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace cliteste {

const QString Titulo = QStringLiteral("Excluindo informações");
const QStringList Perguntas = {
    QStringLiteral("Faça Backup antes, pois se perder nao tera volta, continuar"),
    QStringLiteral("Confirme se o backup esta certinho abra ele no winzip, continuar?"),
    QStringLiteral("Ultima oportunidade de voltar, continuar?"),
};
const QString NadaAlterado = QStringLiteral("Simulação: nada foi alterado no banco; todas as alterações foram desfeitas.");

// A small store: groups of two and three, colour and size variants, products without a barcode, a seven-digit
// code, price rows, item rows for every product in every item table, an existing extra barcode.
const char* const Loja = R"SQL(
insert into mercador (cod, codbar, codpad, codtam, filtro, mer) values
 (12, '7891000100012', null, null, 1, 'Arroz tipo 1 5kg'),
 (15, '7891000100012', null, null, 1, 'Arroz tipo 1 5kg'),
 (20, '7891000100012', null, null, 1, 'Arroz tipo 1 5kg'),
 (30, '7891000200019', 'AZ', 'P',  1, 'Camiseta azul P'),
 (31, '7891000200019', 'VM', 'P',  1, 'Camiseta vermelha P'),
 (32, '7891000200019', 'AZ', 'M',  1, 'Camiseta azul M'),
 (33, '7891000200019', 'AZ', 'P',  1, 'Camiseta azul P (repetida)'),
 (40, '7891000300016', null, null, 1, 'Feijão carioca 1kg'),
 (41, '7891000300016', null, null, 1, 'Feijão carioca 1kg'),
 (50, null, null, null, 1, 'Sacola'),
 (51, null, null, null, 1, 'Sacola'),
 (60, '', null, null, 1, 'Brinde'),
 (61, '', null, null, 1, 'Brinde'),
 (70, '7891000500012', null, null, 1, 'Café torrado 500g'),
 (1234567, '7891000400013', null, null, 1, 'Óleo de soja 900ml'),
 (1234568, '7891000400013', null, null, 1, 'Óleo de soja 900ml');
insert into itetabpr (codtabpre, codmer, valven) select t, cod, 9.90 from mercador, generate_series(1, 2) t;
insert into mercodbar (codbar, codmer) values ('0000015', 15), ('ARROZ5', 20);
)SQL";

struct Execucao {
    int codigo = -1;
    QString saida;
    QString erros;
    QByteArray terminal; // what the program wrote to (or the line discipline echoed on) its terminal
    QStringList linhasSaida() const { return saida.split(u'\n', Qt::SkipEmptyParts); }
};

// A pseudo-terminal whose slave side becomes the child's standard input (and, when asked, its standard error).
class PseudoTerminal {
public:
    PseudoTerminal()
    {
        if (openpty(&mestre_, &escravo_, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty falhou");
        fcntl(mestre_, F_SETFL, fcntl(mestre_, F_GETFL) | O_NONBLOCK);
    }
    ~PseudoTerminal()
    {
        close(mestre_);
        close(escravo_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    int escravo() const { return escravo_; }
    void digita(const QByteArray& texto) const
    {
        if (write(mestre_, texto.constData(), size_t(texto.size())) != texto.size())
            throw std::runtime_error("escrita no terminal falhou");
    }
    QByteArray le() const
    {
        QByteArray tudo;
        char bloco[4096];
        ssize_t n;
        while ((n = read(mestre_, bloco, sizeof bloco)) > 0)
            tudo.append(bloco, n);
        return tudo;
    }

private:
    int mestre_ = -1;
    int escravo_ = -1;
};

enum class Entrada { Fechada, Terminal, TerminalTambemNosErros };

class Cli : public BancoTeste {
protected:
    void SetUp() override
    {
        BancoTeste::SetUp();
        ASSERT_TRUE(pasta_.isValid());
        escreveConfig(pasta_.path(), servidor(), nomeBanco());
        executa(QString::fromUtf8(Loja));
        // Every product has a row in every item table, so that each re-pointing has something to move.
        for (const QString& t : TabelasDeItens())
            executa(QStringLiteral("insert into %1 (codmer, qua) select cod, 1 from mercador order by cod").arg(t));
    }

    QProcessEnvironment ambiente() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Never the developer's own settings or passwords.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), pasta_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dadosUsuario_);
        env.insert(QStringLiteral("PGPASSFILE"), pasta_.filePath(QStringLiteral("sem-pgpass")));
        env.remove(QStringLiteral("PGPASSWORD"));
        if (!senha_.isEmpty())
            env.insert(QStringLiteral("PGPASSWORD"), QString::fromUtf8(senha_));
        if (!versaoDita_.isEmpty())
            env.insert(QStringLiteral("MESCLAR_VERSAO_SERVIDOR"), versaoDita_);
        return env;
    }

    // Runs the program; with a terminal, `respostas` are typed on it before it starts reading.
    Execucao roda(const QStringList& argumentos, Entrada entrada = Entrada::Fechada, const QByteArray& respostas = {}) const
    {
        PseudoTerminal pty;
        QProcess p;
        p.setProcessEnvironment(ambiente());
        if (entrada != Entrada::Fechada) {
            const int fd = pty.escravo();
            const bool nosErros = entrada == Entrada::TerminalTambemNosErros;
            p.setChildProcessModifier([fd, nosErros] {
                dup2(fd, STDIN_FILENO);
                if (nosErros)
                    dup2(fd, STDERR_FILENO);
            });
            pty.digita(respostas);
        }
        p.start(QStringLiteral(MESCLAR_CLI), argumentos);
        p.closeWriteChannel();
        Execucao e;
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "o programa não terminou: " << argumentos.join(u' ').toStdString();
        }
        e.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        e.saida = QString::fromUtf8(p.readAllStandardOutput());
        e.erros = QString::fromUtf8(p.readAllStandardError());
        e.terminal = pty.le();
        return e;
    }

    QStringList local() const { return {QStringLiteral("--local"), pasta_.path()}; }

    // A role of this test's own that logs in with `senha` (roles are shared by every test running on the server),
    // with every right on the store's tables and sequences.
    QString papelComSenha(const QByteArray& senha) const
    {
        const QString papel = QStringLiteral("mesclar_senha_") + nomeBanco();
        executaNoServidor(
            QStringLiteral("postgres"),
            QStringLiteral("create role %1 login password '%2' in role mesclar_senha").arg(papel, QString::fromLatin1(senha)));
        executa(
            QStringLiteral("grant all on all tables in schema public to %1; grant all on all sequences in schema public to %1").arg(papel));
        return papel;
    }

    // Every store table, row by row in a fixed order, as the server writes the rows out.
    QStringList dump() const
    {
        QStringList out;
        for (const QString& t : TabelasDaLoja()) {
            if (valor(QStringLiteral("select to_regclass('%1') is not null").arg(t)) != QStringLiteral("t"))
                continue;
            out << QStringLiteral("-- ") + t;
            for (const QStringList& l : linhas(QStringLiteral("select x::text from %1 x order by x::text").arg(t)))
                out << l.first();
        }
        return out;
    }

    // The run logs of the folder of the user's data.
    QDir pastaRegistros() const { return QDir(dadosUsuario_ + QStringLiteral("/mesclar-produtos")); }
    QStringList registros() const { return pastaRegistros().entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name); }
    QString le(const QString& arquivo) const
    {
        QFile f(arquivo);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir pasta_;
    QByteArray senha_; // PGPASSWORD for the program; empty: none
    QString versaoDita_; // the server version the program is told it met (older than the real one); empty: the real one
    QString dadosUsuario_ = pasta_.filePath(QStringLiteral("dados"));
};

} // namespace cliteste
