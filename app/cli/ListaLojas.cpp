#include "app/cli/ListaLojas.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using dados::ArquivoConfig;
using dados::ConfigLoja;
using dados::LeConfig;

namespace {

// [usuario@]servidor[:porta]/banco; a server in brackets may hold anything but "]" (a socket folder, an IPv6 address).
const QRegularExpression FormaBanco(QStringLiteral(R"(^(?:([^@\s/\[\]]+)@)?(\[[^\]]+\]|[^:/@\s\[\]]+)(?::(\d+))?/([^/\s]+)$)"));

// Just a lone ~ or a leading ~/ becomes the home folder: "~/loja1" gives the home path plus
// "/loja1", while "~outro/loja1" comes back unchanged.
QString Pasta(const QString& alvo)
{
    if (alvo == u'~' || alvo.startsWith(QStringLiteral("~/")))
        return QDir::homePath() + alvo.mid(1);
    return alvo;
}

// user:password@server/db, as in a libpq URI, or a password keyword: refused without being repeated anywhere, since the
// user would otherwise carry it into the progress, the summary and the run log. A socket folder in brackets may hold
// anything, so only what comes before it counts.
bool TemSenha(const QString& alvo)
{
    const QString antes = alvo.left(alvo.indexOf(u'['));
    const qsizetype arroba = antes.indexOf(u'@');
    return (arroba >= 0 && antes.left(arroba).contains(u':')) || alvo.contains(QStringLiteral("password="), Qt::CaseInsensitive);
}

// One line's store, or why the line is refused (without its number).
QString InterpretaLinha(const QString& linha, Loja& loja)
{
    const qsizetype barra = linha.indexOf(u'|');
    const QString alvo = (barra < 0 ? linha : linha.left(barra)).trimmed();
    loja.rotulo = barra < 0 ? QString() : linha.mid(barra + 1).trimmed();
    if (barra >= 0 && loja.rotulo.isEmpty())
        return QStringLiteral("rótulo vazio depois de \"|\"");
    if (alvo.isEmpty())
        return QStringLiteral("falta a loja antes de \"|\"");
    if (alvo.startsWith(u'/') || alvo.startsWith(u'.') || alvo.startsWith(u'~')) {
        loja.local = Pasta(alvo);
        if (loja.rotulo.isEmpty())
            loja.rotulo = QFileInfo(QDir::cleanPath(loja.local)).fileName();
        if (loja.rotulo.isEmpty())
            loja.rotulo = alvo;
        return {};
    }
    if (TemSenha(alvo))
        return QStringLiteral("a linha traz uma senha, e a senha nunca vai na lista de lojas (nem na linha de comando). Deixe na "
                              "linha só usuario@servidor:porta/banco; a senha vem de PGPASSWORD, de ~/.pgpass ou é pedida na hora");
    const QRegularExpressionMatch m = FormaBanco.match(alvo);
    if (!m.hasMatch())
        return QStringLiteral("\"%1\" não é uma pasta de instalação (começa com /, . ou ~) nem usuario@servidor:porta/banco").arg(alvo);
    loja.usuario = m.captured(1);
    loja.banco.server = m.captured(2);
    if (loja.banco.server.startsWith(u'['))
        loja.banco.server = loja.banco.server.mid(1, loja.banco.server.size() - 2);
    if (m.hasCaptured(3)) {
        const int porta = m.captured(3).toInt();
        if (porta < 1 || porta > 65535)
            return QStringLiteral("porta inválida: %1 (de 1 a 65535)").arg(m.captured(3));
        loja.banco.porta = QString::number(porta);
    }
    loja.banco.database = m.captured(4);
    if (loja.rotulo.isEmpty())
        loja.rotulo = loja.banco.server + u'/' + loja.banco.database;
    return {};
}

// A server as libpq reaches it: a socket folder by its canonical path (a symlink to it is the same folder), a host
// name in any case, no name at all as PGHOST then names it.
QString ServidorResolvido(const QString& servidor)
{
    const QString s = servidor.isEmpty() ? qEnvironmentVariable("PGHOST") : servidor;
    if (!s.startsWith(u'/'))
        return s.toLower();
    const QString canonico = QFileInfo(s).canonicalFilePath();
    return canonico.isEmpty() ? QDir::cleanPath(s) : canonico;
}

// Where a line's store is, to tell two lines naming the same database apart: run twice at once, they would merge it
// concurrently. A folder's config.ini is read only when it can be at once (the run itself reports any other); such a
// folder is then known by its canonical path alone.
struct Destino {
    QString chave;
    QString descricao; // for the refusal, naming what the two lines share
};

Destino DestinoDe(const Loja& l)
{
    ConfigLoja banco = l.banco;
    if (!l.local.isEmpty()) {
        const QFileInfo pasta(l.local);
        const QString canonica
            = pasta.canonicalFilePath().isEmpty() ? QDir::cleanPath(pasta.absoluteFilePath()) : pasta.canonicalFilePath();
        const QFileInfo config(ArquivoConfig(canonica));
        banco = {};
        if (config.isFile() && config.isReadable()) {
            try {
                banco = LeConfig(canonica);
            } catch (const std::exception&) {
                banco = {};
            }
        }
        if (banco.database.isEmpty())
            return {u'\x1f' + canonica, QStringLiteral("as duas são a pasta %1").arg(canonica)};
    }
    const QString servidor = ServidorResolvido(banco.server);
    return {servidor + u'\x1f' + banco.porta + u'\x1f' + banco.database,
            QStringLiteral("as duas levam ao banco \"%1\" do servidor %2, porta %3").arg(banco.database, servidor, banco.porta)};
}

} // namespace

ListaLojas InterpretaListaLojas(const QString& texto)
{
    ListaLojas lista;
    QHash<QString, int> destinos;
    const QStringList linhas = texto.split(u'\n');
    for (qsizetype i = 0; i < linhas.size(); ++i) {
        const QString linha = linhas[i].trimmed();
        if (linha.isEmpty() || linha.startsWith(u'#'))
            continue;
        Loja loja;
        loja.linha = int(i + 1);
        QString erro = InterpretaLinha(linha, loja);
        const Destino destino = erro.isEmpty() ? DestinoDe(loja) : Destino{};
        if (erro.isEmpty() && destinos.contains(destino.chave))
            erro = QStringLiteral("a mesma loja da linha %1 (%2); deixe só uma das duas")
                       .arg(destinos.value(destino.chave))
                       .arg(destino.descricao);
        if (!erro.isEmpty()) {
            lista.erro = QStringLiteral("linha %1: %2").arg(loja.linha).arg(erro);
            lista.lojas.clear();
            return lista;
        }
        destinos.insert(destino.chave, loja.linha);
        lista.lojas << loja;
    }
    if (lista.lojas.isEmpty())
        lista.erro = QStringLiteral("nenhuma loja na lista");
    return lista;
}

ListaLojas LeListaLojas(const QString& arquivo)
{
    QFile f(arquivo);
    if (!f.open(QIODevice::ReadOnly)) {
        ListaLojas lista;
        lista.erro = QStringLiteral("não foi possível ler %1 (%2)").arg(arquivo, f.errorString());
        return lista;
    }
    ListaLojas lista = InterpretaListaLojas(QString::fromUtf8(f.readAll()));
    if (!lista.erro.isEmpty())
        lista.erro = QStringLiteral("lista de lojas %1, %2").arg(arquivo, lista.erro);
    return lista;
}
