/*
 * Asks questions on standard error and reads the answers from standard input, which leaves
 * standard output to results. Both confirma and pedeSenha read through leLinha and treat end of
 * input as no answer. While a password is typed, the original terminal settings sit in a global,
 * because a signal handler can reach them only there.
 */
#include "app/cli/Terminal.h"

#include <QByteArray>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal settings to put back if a signal ends the program while echo is off.
termios g_original;

// Raising the signal again under its default action makes the program end by that signal, as the
// parent process expects. TCSAFLUSH drops typed input not yet read, so part of a password does not
// reach the shell.
void restauraESai(int sinal)
{
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_original);
    std::signal(sinal, SIG_DFL);
    std::raise(sinal);
}

// One line from standard input without its line break; nullopt at end of input.
std::optional<QByteArray> leLinha()
{
    QByteArray linha;
    char bloco[256];
    // fgets takes at most 255 bytes at a time, so a line of 300 arrives in two pieces and is
    // joined here.
    while (std::fgets(bloco, sizeof bloco, stdin)) {
        linha += bloco;
        // The block may hold part of a password.
        std::memset(bloco, 0, sizeof bloco);
        if (linha.endsWith('\n')) {
            linha.chop(1);
            if (linha.endsWith('\r'))
                linha.chop(1);
            return linha;
        }
    }
    // A last line without a line break still counts as an answer.
    if (linha.isEmpty())
        return std::nullopt;
    return linha;
}

} // namespace

bool Terminal::interativo() { return isatty(STDIN_FILENO); }

int Terminal::largura()
{
    winsize w = {};
    // A width under 20, including the 0 some terminals report, falls back to 80.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col >= 20)
        return w.ws_col;
    return 80;
}

std::optional<bool> Terminal::confirma(const QString& titulo, const QString& texto)
{
    QString pergunta = texto;
    pergunta.replace(u'|', u'\n');
    escreveErro(u'\n' + titulo + u'\n' + pergunta + QStringLiteral(" [s/N] "));
    for (;;) {
        const std::optional<QByteArray> resposta = leLinha();
        // Asking again at end of input would loop forever.
        if (!resposta) {
            escreveErro(QStringLiteral("\n"));
            return std::nullopt;
        }
        const QString r = QString::fromUtf8(*resposta).trimmed().toLower();
        if (r == QStringLiteral("s") || r == QStringLiteral("sim"))
            return true;
        // Enter alone is the default, no.
        if (r.isEmpty() || r == QStringLiteral("n") || r == QStringLiteral("nao") || r == QStringLiteral("não"))
            return false;
        // A typo must not be taken for an answer either way.
        escreveErro(QStringLiteral("Responda s (sim) ou n (não): [s/N] "));
    }
}

std::optional<QString> Terminal::pedeSenha(const QString& usuario)
{
    // Fills g_original before the handler that reads it is installed.
    if (!interativo() || tcgetattr(STDIN_FILENO, &g_original) != 0)
        return std::nullopt;

    struct sigaction restaura = {};
    restaura.sa_handler = restauraESai;
    sigemptyset(&restaura.sa_mask);
    struct sigaction antigos[3];
    const int sinais[3] = {SIGINT, SIGTERM, SIGHUP};
    // Installed before echo goes off, so that a signal in between cannot leave the terminal
    // silent.
    for (int i = 0; i < 3; ++i)
        sigaction(sinais[i], &restaura, &antigos[i]);

    termios semEco = g_original;
    semEco.c_lflag &= ~tcflag_t(ECHO);
    // Still echoes the Enter, so later output starts on a new line.
    semEco.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &semEco);
    escreveErro(QStringLiteral("Senha do usuário %1 no banco: ").arg(usuario));
    std::optional<QByteArray> linha = leLinha();
    // Echo comes back before the old handlers do, for the same reason.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_original);
    for (int i = 0; i < 3; ++i)
        sigaction(sinais[i], &antigos[i], nullptr);

    if (!linha)
        return std::nullopt;
    const QString senha = QString::fromUtf8(*linha);
    linha->fill('\0');
    return senha;
}

QString Terminal::visivel(QStringView texto, bool quebras)
{
    if (texto.isNull())
        return {};
    QString mostrado;
    mostrado.reserve(texto.size());
    for (const QChar c : texto) {
        const char16_t u = c.unicode();
        // With quebras false a tab becomes \x09; an escape (0x1b) becomes \x1b either way.
        const bool controle = u < 0x20 || (u >= 0x7f && u <= 0x9f);
        if (!controle || (quebras && (u == u'\n' || u == u'\t')))
            mostrado += c;
        else
            mostrado += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
    }
    return mostrado;
}

void Terminal::escreveErro(const QString& texto)
{
    const QByteArray b = texto.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stderr);
    // A prompt has no line break, so it is flushed to show before the read.
    std::fflush(stderr);
}

void Terminal::escreveSaida(const QString& texto)
{
    const QByteArray b = visivel(texto, true).toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fflush(stdout);
}

void Terminal::escreveFalha(const QString& texto) { escreveErro(QStringLiteral("mesclar-produtos-cli: ") + visivel(texto, true) + u'\n'); }
