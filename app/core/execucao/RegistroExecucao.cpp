/*
 * Keeps the plain-text log of one run: the constructor claims a new file and writes a header,
 * later calls append to it, and the first of concluida, interrompida or falhou writes the closing
 * lines and closes it. All text passes through escreve, which does nothing once the file is
 * closed, so a log that breaks never holds up the run. ObservadorRegistrado sits between the merge
 * and the front's observer; the counters it feeds through grupoGravado let a failed run say what
 * it had already committed.
 */
#include "app/core/execucao/RegistroExecucao.h"

#include "app/Versao.h"
#include "app/core/dados/ConexaoBanco.h"
#include "app/core/textos/Textos.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <exception>

using dados::ArquivoConfig;
using dados::ConfigLoja;
using dados::LeConfig;
using regras::GrupoGravado;
using regras::OpcoesMesclagem;
using regras::ResumoMesclagem;

namespace execucao {

namespace {

QString Agora() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

QString SimNao(bool sim) { return sim ? QStringLiteral("sim") : QStringLiteral("não"); }

// Where the run goes, as config.ini names it; read here only when it can be read at once, so that a missing or
// odd file costs the log nothing (the connection reports it, and the log gets that as the failure).
QPair<QString, QString> ServidorEBanco(const QString& local)
{
    // One file names both the server and the database, so when it cannot be read the same
    // explanation fills both header lines.
    const QFileInfo arquivo(ArquivoConfig(local));
    if (!arquivo.isFile() || !arquivo.isReadable()) {
        const QString nao
            = QStringLiteral("(não lido: %1 não existe ou não pode ser lido)").arg(QDir::toNativeSeparators(arquivo.filePath()));
        return {nao, nao};
    }
    try {
        // Whatever LeConfig throws as a std::exception ends up as text in the header instead of
        // leaving the constructor, since the log must not decide whether the run goes on.
        const ConfigLoja config = LeConfig(local);
        return {config.server, config.database};
    } catch (const std::exception& e) {
        const QString nao = QStringLiteral("(não lido: %1)").arg(QString::fromUtf8(e.what()));
        return {nao, nao};
    }
}

} // namespace

QString PastaRegistros()
{
    // Not AppDataLocation: the window and the command line have application names of their own.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/mesclar-produtos");
}

RegistroExecucao::RegistroExecucao(const DadosExecucao& d, const QString& pasta) : simulacao_(d.simulacao)
{
    const QDateTime inicio = QDateTime::currentDateTime();
    // The result is not looked at: if the folder cannot be made, the open below fails and supplies
    // the reason for the message.
    QDir().mkpath(pasta);
    const QString base = pasta + QStringLiteral("/execucao-") + inicio.toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    QString motivo;
    // Runs started in the same second (a chain starts many at once) take the next free number; NewOnly never opens a
    // file that is already there, so two threads or processes never share one. Only a name that is not there and still
    // cannot be created ends the search: the folder itself refuses.
    for (qint64 n = 1;; ++n) {
        // The first name carries no number and the count starts at 2: a base ending in -143005 is
        // tried as -143005.log, then -143005-2.log, then -143005-3.log.
        arquivo_.setFileName(n == 1 ? base + QStringLiteral(".log") : QStringLiteral("%1-%2.log").arg(base).arg(n));
        if (arquivo_.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            caminho_ = arquivo_.fileName();
            break;
        }
        motivo = arquivo_.errorString();
        // exists() follows links, so a link to a missing target looks absent although its name is
        // taken; the isSymLink test keeps the search moving to the next number in that case.
        if (!QFileInfo(arquivo_.fileName()).exists() && !QFileInfo(arquivo_.fileName()).isSymLink())
            break;
    }
    // caminho_ is set only by a successful open. Returning here leaves the file closed, which is
    // what makes every later escreve a no-op.
    if (caminho_.isEmpty()) {
        problema_
            = QStringLiteral("Não foi possível gravar o registro da execução em %1 (%2); a %3 segue sem registro.")
                  .arg(QDir::toNativeSeparators(pasta), motivo, simulacao_ ? QStringLiteral("simulação") : QStringLiteral("mesclagem"));
        return;
    }

    // A database given in the request wins over the installation folder, and config.ini is then
    // not read at all.
    const auto [servidor, banco] = d.banco.database.isEmpty()
        ? ServidorEBanco(d.local)
        : QPair<QString, QString>(QStringLiteral("%1 (porta %2)").arg(d.banco.server, d.banco.porta), d.banco.database);
    const OpcoesMesclagem& o = d.opcoes;
    escreve(
        QStringList{
            QStringLiteral("mesclar-produtos %1: registro de execução").arg(QLatin1String(VersaoMesclar)),
            QStringLiteral("Início: ") + inicio.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            QStringLiteral("Tipo: ")
                + (simulacao_ ? QStringLiteral("simulação (tudo é desfeito no fim; nada é gravado no banco)")
                              : QStringLiteral("mesclagem (grava no banco)")),
            QStringLiteral("Programa: ") + d.programa,
            QStringLiteral("Pasta de instalação: ")
                + (d.local.isEmpty() && !d.banco.database.isEmpty() ? QStringLiteral("(nenhuma: servidor e banco informados)") : d.local),
            QStringLiteral("Servidor: ") + servidor,
            QStringLiteral("Banco de dados: ") + banco,
            QStringLiteral("Usuário do banco: ") + d.usuario,
            QStringLiteral(
                "Opções: tirar as cores: %1; tirar os tamanhos: %2; código de barras: %3; grupos com duplicados por lote: %4%5%6")
                .arg(SimNao(o.tirarCores), SimNao(o.tirarTamanhos),
                     o.codbar.isEmpty() ? QStringLiteral("todos") : QStringLiteral("\"%1\"").arg(o.codbar))
                .arg(o.tamanhoLote)
                .arg(o.soParecidos ? QStringLiteral("; só mescla descrições parecidas") : QString(),
                     o.codigosEquivalentes ? QStringLiteral("; junta códigos equivalentes") : QString()),
        }
            .join(u'\n')
        + u'\n');
}

// A problem takes precedence over the path, even when a partial file exists: the text for an
// incomplete log names the file itself.
QString RegistroExecucao::linhaFinal() const
{
    return problema_.isEmpty() ? QStringLiteral("Registro desta execução: ") + QDir::toNativeSeparators(caminho_) : problema_;
}

// The size check is in UTF-8 bytes, not characters, because accented letters take more than one
// byte. Each text is flushed at once so that it does not wait in Qt's buffer. On a failure the
// reason is read before close(), which clears it, and the closed file then silences all later
// calls.
void RegistroExecucao::escreve(const QString& texto)
{
    if (!arquivo_.isOpen())
        return;
    const QByteArray bytes = texto.toUtf8();
    if (arquivo_.write(bytes) != bytes.size() || !arquivo_.flush()) {
        problema_ = QStringLiteral("O registro da execução %1 ficou incompleto (%2); a execução seguiu sem ele.")
                        .arg(QDir::toNativeSeparators(caminho_), arquivo_.errorString());
        arquivo_.close();
    }
}

// Must be called once the connection is open and before any work: conectado_ is what lets falhou
// tell a run that never reached the database from one that may have committed groups. The time
// shown is Agora() cut at its space, so only the hour part remains.
void RegistroExecucao::conectado(const dados::ConexaoPg& conexao)
{
    conectado_ = true;
    const dados::Servidor& servidor = conexao.servidor();
    escreve(QStringLiteral("Conectado às %1 como o usuário %2 (servidor PostgreSQL %3; tabelas da loja no esquema %4).\n")
                .arg(Agora().section(u' ', 1), conexao.usuario(), servidor.principal(), conexao.esquema()));
    if (servidor.maisNovoQueOTestado())
        escreve(QStringLiteral("O PostgreSQL %1 é mais novo que o último com que a ferramenta foi testada (o %2): ela roda, "
                               "mas confira a verificação no fim deste registro.\n")
                    .arg(servidor.principal())
                    .arg(dados::Servidor::MaisNovoTestado));
}

namespace {

// A batch's statement holds its codes as constants: a megabyte each on a large store, which the log need not keep.
QString Resumido(const QString& sql)
{
    // Counted after trimming: a statement of 4500 characters keeps its first 4000 and ends with a
    // note that 500 more were left out.
    constexpr qsizetype Limite = 4000;
    const QString t = sql.trimmed();
    if (t.size() <= Limite)
        return t;
    return t.left(Limite)
        + QStringLiteral("… (mais %1 caracteres)").arg(QLocale(QLocale::Portuguese, QLocale::Brazil).toString(t.size() - Limite));
}

} // namespace

void RegistroExecucao::comando(const QString& sql, qint64 microssegundos, bool falhou)
{
    // Microseconds become milliseconds with one decimal in Brazilian format, so 12345 is shown as
    // 12,3 ms.
    escreve(QStringLiteral("SQL, %1 ms%2:\n%3\n")
                .arg(QLocale(QLocale::Portuguese, QLocale::Brazil).toString(double(microssegundos) / 1000.0, 'f', 1),
                     falhou ? QStringLiteral(", falhou") : QString(), Resumido(sql)));
}

void RegistroExecucao::comandoQueFalhou(const QString& sql)
{
    escreve(QStringLiteral("Comando que falhou (para quem mantém a ferramenta):\n%1\n").arg(Resumido(sql)));
}

void RegistroExecucao::inicio(int totalGrupos)
{
    escreve(QStringLiteral("Códigos de barras a examinar: %1\n").arg(textos::Numero(totalGrupos)));
}

void RegistroExecucao::erro(const QString& linha) { escreve(linha + u'\n'); }

void RegistroExecucao::grupoGravado(const GrupoGravado& g)
{
    // A refused group returns early, so the duplicates and the last group describe committed work
    // only. Two merged groups with 2 and 3 duplicates plus one refused give mesclados_ 2,
    // duplicados_ 5 and recusados_ 1.
    if (g.recusado) {
        ++recusados_;
        return;
    }
    ++mesclados_;
    duplicados_ += g.duplicados.size();
    ultimoGrupo_ = g.ordem;
    ultimoCodbar_ = g.codbar;
}

// Written as soon as it is known: the log of a run cut short (the machine off, the process killed) still names it.
void RegistroExecucao::diario(qint64 rodada)
{
    // Kept as well as written: a value above zero makes falhou add the text about undoing this
    // run.
    rodada_ = rodada;
    escreve(QStringLiteral("Diário: execução %1.\n").arg(rodada));
}

// The single place where the log ends. The flag is separate from the file's state because a write
// error also closes the file, and the run has not ended then.
void RegistroExecucao::termina(const QString& resultado)
{
    if (terminado_)
        return;
    terminado_ = true;
    escreve(QStringLiteral("Fim: ") + Agora() + QStringLiteral("\nResultado: ") + resultado + u'\n');
    arquivo_.close();
}

void RegistroExecucao::concluida(const ResumoMesclagem& r, qint64 ms)
{
    if (terminado_)
        return;
    // The summary goes before the result line, because termina closes the file and nothing can be
    // added after it.
    escreve(textos::Resumo(r, simulacao_, ms));
    QString resultado = QStringLiteral("concluída");
    if (r.gruposRecusados > 0)
        resultado += QStringLiteral("; %1 porque uma tabela recusou os itens (veja as linhas erro:)")
                         .arg(textos::Quantos(r.gruposRecusados, QStringLiteral("grupo ficou como estava"),
                                              QStringLiteral("grupos ficaram como estavam")));
    if (simulacao_)
        resultado += QStringLiteral(" (simulação: nada foi gravado no banco)");
    termina(resultado);
}

void RegistroExecucao::interrompida(const ResumoMesclagem& r, qint64 ms)
{
    if (terminado_)
        return;
    // A stopped simulation has committed nothing, so it gets the result line alone, without the
    // summary of what was kept.
    if (simulacao_) {
        termina(QStringLiteral("interrompida a pedido (simulação: nada foi gravado no banco)"));
        return;
    }
    escreve(textos::ResumoParada(r, ms));
    termina(QStringLiteral("interrompida a pedido; o que foi gravado fica mesclado, execute de novo para concluir"));
}

// Chooses among three accounts of what is in the database: no connection made, a simulation, or a
// real run, whose counts come from grupoGravado because a failed run has no summary to draw on.
void RegistroExecucao::falhou(const QString& mensagem)
{
    if (terminado_)
        return;
    if (!conectado_) {
        escreve(QStringLiteral("Nada foi gravado: a conexão com o banco não chegou a ser feita.\n"));
    } else if (simulacao_) {
        escreve(QStringLiteral("Simulação: nada foi gravado no banco.\n"));
    } else {
        QString gravado = QStringLiteral("Gravado antes da falha: %1: %2; %3: %4")
                              .arg(textos::nomes::GruposMesclados, textos::Numero(mesclados_), textos::nomes::ProdutosExcluidos,
                                   textos::Numero(duplicados_));
        // The last group's number and barcode are filled in only by a merged group, so they are
        // mentioned only when there was one.
        if (mesclados_ > 0)
            gravado += QStringLiteral("; o último, o %1º código de barras (%2)").arg(textos::Numero(ultimoGrupo_), ultimoCodbar_);
        if (recusados_ > 0)
            gravado += QStringLiteral("; %1 (veja as linhas erro:)")
                           .arg(textos::Quantos(recusados_, QStringLiteral("grupo ficou como estava"),
                                                QStringLiteral("grupos ficaram como estavam")));
        escreve(gravado + QStringLiteral(".\n"));
        if (rodada_ > 0)
            escreve(textos::DesfazerDepoisDaFalha(rodada_) + u'\n');
    }
    // The message may run over several lines (the server's text): they stay under the result, indented.
    termina(QStringLiteral("falhou: ") + QString(mensagem).replace(u'\n', QStringLiteral("\n  ")));
}

// The log is told before the front, here and in the methods below, so the line is already written
// if the front's observer throws.
void ObservadorRegistrado::inicio(int totalGrupos)
{
    registro_.inicio(totalGrupos);
    frente_.inicio(totalGrupos);
}

// Goes to the front alone: it is progress, and the log records groups only through their outcome.
void ObservadorRegistrado::grupo(int ordem, const QString& codbar) { frente_.grupo(ordem, codbar); }

void ObservadorRegistrado::diario(qint64 rodada)
{
    registro_.diario(rodada);
    frente_.diario(rodada);
}

void ObservadorRegistrado::erro(const QString& linha)
{
    registro_.erro(linha);
    frente_.erro(linha);
}

void ObservadorRegistrado::grupoGravado(const GrupoGravado& grupo)
{
    registro_.grupoGravado(grupo);
    // Refused groups are collected too; the report tells them apart by their recusado flag.
    if (relatorio_)
        *relatorio_ << grupo;
    // This class answers true to querDetalhes for the log's sake, so the front's own answer has to
    // be asked here before passing the details on.
    if (frente_.querDetalhes())
        frente_.grupoGravado(grupo);
}

} // namespace execucao
