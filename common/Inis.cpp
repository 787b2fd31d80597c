#include "common/Inis.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QThread>

#include <optional>

// Milliseconds, shared by all instances. With 100 attempts, a file that stays unreadable holds the
// constructor for about 10 seconds.
int TIni::esperaEntreTentativas = 100;

namespace {

constexpr int tentativasDeCarga = 100;
constexpr qsizetype limiteDaListagem = 1000;
constexpr int limiteDeSubstituicoes = 6000;

const char* const nomeAnsi = "windows-1252";

// Only the 26 unaccented letters change: the callers' files were written under that rule.
QString aplicaCaixa(QString texto, const QString& CharCase)
{
    // Any other value of CharCase, the empty string included, leaves the text as it is.
    if (CharCase == QLatin1String("ecLowerCase")) {
        for (QChar& c : texto)
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + (u'a' - u'A'));
    } else if (CharCase == QLatin1String("ecUpperCase")) {
        for (QChar& c : texto)
            if (c >= u'a' && c <= u'z')
                c = QChar(c.unicode() - (u'a' - u'A'));
    }
    return texto;
}

QChar maiusculaAscii(QChar c) { return (c >= u'a' && c <= u'z') ? QChar(c.unicode() - (u'a' - u'A')) : c; }

// Accented letters must match exactly here, whereas the comparison in Localiza ignores their case
// too.
bool comecaComAscii(QStringView texto, QStringView prefixo)
{
    if (texto.size() < prefixo.size())
        return false;
    for (qsizetype i = 0; i < prefixo.size(); ++i)
        if (maiusculaAscii(texto[i]) != maiusculaAscii(prefixo[i]))
            return false;
    return true;
}

// Without a "$" indexOf gives -1, so the cut starts at 0 and the whole entry comes back.
QStringView depoisDoPrefixo(QStringView entrada) { return entrada.mid(entrada.indexOf(u'$') + 1); }

// The section of a header entry "S$[S]=", read from the entry's shape rather than from its first "$", so that
// a section whose name holds a "$" is written back as it was read; an ordinary line "[x]=" of another section
// is no header entry and stays a line.
std::optional<QStringView> secaoDoCabecalho(QStringView entrada)
{
    // A header is the name twice plus the four characters "$[" and "]=". "Rede$[Rede]=" has 12, so
    // 12 - 4 = 8 and the name is the first 4; an odd or negative remainder cannot be a header.
    const qsizetype dobro = entrada.size() - 4;
    if (dobro < 0 || dobro % 2 != 0)
        return std::nullopt;
    const QStringView secao = entrada.left(dobro / 2);
    const QStringView resto = entrada.mid(dobro / 2);
    if (!resto.startsWith(u"$[") || !resto.endsWith(u"]=") || resto.mid(2, secao.size()) != secao)
        return std::nullopt;
    return secao;
}

bool ehEntradaDeCabecalho(QStringView entrada) { return secaoDoCabecalho(entrada).has_value(); }

bool ehLinhaDeCabecalho(QStringView linha)
{
    // The first "]" has to be the last character, so "[a]b]" and "[a]" followed by a space are
    // ordinary lines.
    return linha.size() >= 2 && linha.startsWith(u'[') && linha.indexOf(u']') == linha.size() - 1;
}

// Accepts CR LF, a lone CR and a lone LF, even mixed. Blank lines are kept, but a break at the
// very end adds none, so the final break written by Salva does not grow the file at each load and
// save.
QStringList divideLinhas(QStringView texto)
{
    QStringList linhas;
    qsizetype inicio = 0;
    qsizetype i = 0;
    while (i < texto.size()) {
        const QChar c = texto[i];
        if (c != u'\r' && c != u'\n') {
            ++i;
            continue;
        }
        linhas.append(texto.mid(inicio, i - inicio).toString());
        if (c == u'\r' && i + 1 < texto.size() && texto[i + 1] == u'\n')
            ++i;
        inicio = ++i;
    }
    if (inicio < texto.size())
        linhas.append(texto.mid(inicio).toString());
    return linhas;
}

// Accepts leading spaces, one sign, then decimal digits or hexadecimal ones after "$", "x" or
// "0x": "$FF" gives 255. Trailing spaces, a sign or prefix without digits, and values outside 32
// bits give no result.
std::optional<qint32> paraInteiro(QStringView v)
{
    qsizetype i = 0;
    while (i < v.size() && v[i] == u' ')
        ++i;
    bool negativo = false;
    if (i < v.size() && (v[i] == u'+' || v[i] == u'-')) {
        negativo = v[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < v.size() && (v[i] == u'$' || v[i] == u'x' || v[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < v.size() && v[i] == u'0' && (v[i + 1] == u'x' || v[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == v.size())
        return std::nullopt;
    // The negative side reaches one further: "-2147483648" is accepted and "2147483648" is not.
    // Testing after each digit also keeps the 64-bit sum from overflowing on long input.
    const qint64 limite = negativo ? qint64(1) << 31 : (qint64(1) << 31) - 1;
    qint64 acumulado = 0;
    for (; i < v.size(); ++i) {
        const char16_t c = v[i].unicode();
        int digito = -1;
        if (c >= u'0' && c <= u'9')
            digito = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digito = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digito = c - u'A' + 10;
        if (digito < 0)
            return std::nullopt;
        acumulado = acumulado * base + digito;
        if (acumulado > limite)
            return std::nullopt;
    }
    return qint32(negativo ? -acumulado : acumulado);
}

QByteArray codificaAnsi(const QString& texto)
{
    QStringEncoder codificador(nomeAnsi);
    QByteArray dados = codificador.encode(texto);
    if (!codificador.hasError())
        return dados;
    // The converter marks what the code page lacks with a control character; Windows writes '?'.
    dados.clear();
    // Goes piece by piece with a fresh encoder, so an error in one piece does not mark the next. A
    // surrogate pair is one piece and becomes a single '?' rather than two.
    qsizetype i = 0;
    while (i < texto.size()) {
        const qsizetype tamanho = (texto[i].isHighSurrogate() && i + 1 < texto.size() && texto[i + 1].isLowSurrogate()) ? 2 : 1;
        QStringEncoder um(nomeAnsi);
        const QByteArray parte = um.encode(QStringView(texto).mid(i, tamanho));
        dados += um.hasError() ? QByteArrayLiteral("?") : parte;
        i += tamanho;
    }
    return dados;
}

} // namespace

TIni::TIni(const QString& Arquivo) : arq(Arquivo)
{
    Carrega();
    // Loading does not count as a change, so an object that is only read from leaves its file
    // untouched.
    alt = false;
}

TIni::~TIni() { Salva(); }

void TIni::defineEsperaEntreTentativas(int milissegundos) { esperaEntreTentativas = milissegundos; }

// Carrega recognises an encoding by these bytes and Salva writes the same ones back, so a marked
// file stays marked. Ansi has no mark.
QByteArray TIni::MarcaDe(Codificacao codificacao)
{
    switch (codificacao) {
    case Codificacao::Utf8:
        return QByteArrayLiteral("\xEF\xBB\xBF");
    case Codificacao::Utf16LE:
        return QByteArrayLiteral("\xFF\xFE");
    case Codificacao::Utf16BE:
        return QByteArrayLiteral("\xFE\xFF");
    case Codificacao::Ansi:
        break;
    }
    return {};
}

QString TIni::Decodifica(QByteArrayView dados, Codificacao codificacao)
{
    // A second mark right after the first is content, not a mark: keep it.
    const auto flags = QStringConverter::Flag::ConvertInitialBom;
    switch (codificacao) {
    case Codificacao::Utf8:
        return QStringDecoder(QStringConverter::Utf8, flags).decode(dados);
    case Codificacao::Utf16LE:
        return QStringDecoder(QStringConverter::Utf16LE, flags).decode(dados);
    case Codificacao::Utf16BE:
        return QStringDecoder(QStringConverter::Utf16BE, flags).decode(dados);
    case Codificacao::Ansi:
        break;
    }
    return QStringDecoder(nomeAnsi, flags).decode(dados);
}

// The result carries no mark, because Salva puts the one from MarcaDe in front; adding it here too
// would write it twice.
QByteArray TIni::Codifica(const QString& texto, Codificacao codificacao)
{
    switch (codificacao) {
    case Codificacao::Utf8:
        return QStringEncoder(QStringConverter::Utf8).encode(texto);
    case Codificacao::Utf16LE:
        return QStringEncoder(QStringConverter::Utf16LE).encode(texto);
    case Codificacao::Utf16BE:
        return QStringEncoder(QStringConverter::Utf16BE).encode(texto);
    case Codificacao::Ansi:
        break;
    }
    return codificaAnsi(texto);
}

void TIni::Carrega()
{
    if (arq.isEmpty() || !QFileInfo::exists(arq))
        return;

    QByteArray dados;
    bool lido = false;
    // Another program may hold the file while it writes it: wait and try again.
    for (int tentativa = 0; tentativa < tentativasDeCarga && !lido; ++tentativa) {
        QFile arquivo(arq);
        if (arquivo.open(QIODevice::ReadOnly)) {
            dados = arquivo.readAll();
            lido = arquivo.error() == QFileDevice::NoError;
        }
        if (!lido)
            QThread::msleep(static_cast<unsigned long>(qMax(0, esperaEntreTentativas)));
    }
    if (!lido) {
        cargaFalhou = true;
        return;
    }

    QByteArrayView corpo(dados);
    for (const auto c : {Codificacao::Utf8, Codificacao::Utf16LE, Codificacao::Utf16BE}) {
        const QByteArray marca = MarcaDe(c);
        if (corpo.startsWith(marca)) {
            codificacao = c;
            corpo = corpo.sliced(marca.size());
            break;
        }
    }
    QString texto = Decodifica(corpo, codificacao);
    const qsizetype nulo = texto.indexOf(QChar(u'\0'));
    if (nulo >= 0)
        texto.truncate(nulo);
    const QStringList linhas = divideLinhas(texto);
    if (nulo >= 0) {
        // The NUL's line is the last one read, unless the text stops right after a line break.
        const bool noFimDaLinha = texto.isEmpty() || texto.endsWith(u'\r') || texto.endsWith(u'\n');
        linhaDoNulo = int(linhas.size()) + (noFimDaLinha ? 1 : 0);
    }

    QString secao;
    for (qsizetype i = 0; i < linhas.size(); ++i) {
        const QString& linha = linhas[i];
        if (linha.startsWith(u';'))
            continue;
        if (ehLinhaDeCabecalho(linha)) {
            secao = linha.mid(1, linha.size() - 2);
            str.append(secao + u'$' + linha + u'=');
        } else {
            str.append(secao + u'$' + linha);
            if (i + 1 == linhaDoNulo)
                nomeCortado = str.last().left(str.last().indexOf(u'='));
        }
    }
}

bool TIni::Cortado(const QString& secao, const QString& variavel) const
{
    if (linhaDoNulo == 0)
        return false;
    const QString nome = secao + u'$' + variavel;
    return Localiza(nome) < 0 || nome.compare(nomeCortado, Qt::CaseInsensitive) == 0;
}

void TIni::Salva() const
{
    // An unchanged or empty list is not written, nor is one whose load failed.
    if (!alt || str.isEmpty() || cargaFalhou)
        return;

    QString texto;
    // Follows the headers, so that a known section name is removed as a whole even when it holds a
    // "$" itself.
    QString secao;
    for (const QString& entrada : str) {
        QStringView linha;
        if (const auto cabecalho = secaoDoCabecalho(entrada)) {
            secao = cabecalho->toString();
            // Drops the prefix and the closing "=" that was added on loading: "Rede$[Rede]="
            // becomes "[Rede]".
            linha = QStringView(entrada).mid(secao.size() + 1).chopped(1);
        } else if (entrada.startsWith(secao + u'$', Qt::CaseInsensitive)) {
            // WriteString stores the caller's spelling of the section, which may differ in case
            // from the header's, hence the comparison without case.
            linha = QStringView(entrada).mid(secao.size() + 1);
        } else {
            linha = depoisDoPrefixo(entrada);
        }
        texto += linha;
        texto += u"\r\n";
    }
    const QByteArray dados = MarcaDe(codificacao) + Codifica(texto, codificacao);

    // Written beside the old file and renamed over it, so a failed write never leaves half a file.
    QSaveFile arquivo(arq);
    // Lets a save go ahead where the folder permits no temporary file, at the price of writing
    // straight into the old file.
    arquivo.setDirectWriteFallback(true);
    if (!arquivo.open(QIODevice::WriteOnly))
        return;
    if (arquivo.write(dados) != dados.size()) {
        arquivo.cancelWriting();
        return;
    }
    arquivo.commit();
}

// Compares the text before the first "=" with "section$name", ignoring case. An entry without "="
// is never found, which is why headers are stored with one at the end.
int TIni::Localiza(const QString& nome) const
{
    for (int i = 0; i < str.size(); ++i) {
        const QString& entrada = str.at(i);
        const qsizetype igual = entrada.indexOf(u'=');
        if (igual >= 0 && QStringView(entrada).left(igual).compare(nome, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// The default answers only for an absent variable and also goes through aplicaCaixa. The value
// starts after the first "=", so "a=b=c" reads "b=c". With existevariavel set, a variable that is
// present but empty answers a fixed text, which tells it from an absent one.
QString TIni::ReadString(const QString& secao, const QString& variavel, const QString& VlrDefault, const QString& CharCase,
                         bool existevariavel) const
{
    const int i = Localiza(secao + u'$' + variavel);
    if (i < 0)
        return aplicaCaixa(VlrDefault, CharCase);
    const QString& entrada = str.at(i);
    QString valor = entrada.mid(entrada.indexOf(u'=') + 1);
    if (existevariavel && valor.isEmpty())
        valor = QStringLiteral("Variável Encontrada");
    return aplicaCaixa(valor, CharCase);
}

// Three cases differ: an absent variable gives the default, an empty one gives 0, and text that
// paraInteiro refuses raises EConvertError.
qint32 TIni::ReadInteger(const QString& secao, const QString& variavel, qint32 VlrDefault) const
{
    const int i = Localiza(secao + u'$' + variavel);
    if (i < 0)
        return VlrDefault;
    const QString& entrada = str.at(i);
    const QStringView valor = QStringView(entrada).mid(entrada.indexOf(u'=') + 1);
    if (valor.isEmpty())
        return 0;
    if (const auto numero = paraInteiro(valor))
        return *numero;
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(valor));
}

bool TIni::ReadBool(const QString& secao, const QString& variavel, bool VlrDefault) const
{
    const int i = Localiza(secao + u'$' + variavel);
    if (i < 0)
        return VlrDefault;
    const QString& entrada = str.at(i);
    // Exactly "1" is true; "true", "01" and an empty value are false, whatever the default.
    return QStringView(entrada).mid(entrada.indexOf(u'=') + 1) == u"1";
}

void TIni::ReadSection(const QString& Secao, QStringList& Strings, bool IncluirValores, const QString& CharCase) const
{
    // Cleared before the search, so an absent section leaves an empty list rather than the
    // caller's old contents.
    Strings.clear();
    const int cabecalho = Localiza(Secao + u"$[" + Secao + u']');
    if (cabecalho < 0)
        return;
    const QString prefixo = Secao + u'$';
    // Takes the unbroken run of entries after the header and stops at the first with another
    // prefix; lines of the same section further down are not listed.
    for (int i = cabecalho + 1; i < str.size() && comecaComAscii(str.at(i), prefixo); ++i) {
        QStringView linha = QStringView(str.at(i)).mid(prefixo.size()).left(limiteDaListagem);
        // When only names are wanted, a line without "=" becomes empty and is dropped below, as
        // blank lines are in both modes.
        if (!IncluirValores) {
            const qsizetype igual = linha.indexOf(u'=');
            linha = igual < 0 ? QStringView() : linha.left(igual);
        }
        const QString item = aplicaCaixa(linha.toString(), CharCase);
        if (!item.isEmpty())
            Strings.append(item);
    }
}

void TIni::ReadSections(QStringList& Strings) const
{
    Strings.clear();
    for (const QString& entrada : str) {
        // A header longer than a listed line is cut short of its "]=" and so not named.
        const auto secao = secaoDoCabecalho(entrada);
        // The 3 counts "[" and "]=": a name of 997 characters just fits the limit of 1000.
        if (secao && secao->size() + 3 <= limiteDaListagem)
            Strings.append(secao->toString());
    }
}

void TIni::WriteInteger(const QString& secao, const QString& variavel, qint32 NovoVlr)
{
    WriteString(secao, variavel, QString::number(NovoVlr));
}

void TIni::WriteBool(const QString& secao, const QString& variavel, bool NovoVlr)
{
    // These are the texts ReadBool expects; neither is empty, so WriteString never takes them for
    // a removal.
    WriteString(secao, variavel, NovoVlr ? QStringLiteral("1") : QStringLiteral("0"));
}

// An empty value removes an existing entry, while an absent variable is added even with an empty
// value. Replacing keeps the entry's place in the list but takes the caller's spelling of both
// names.
void TIni::WriteString(const QString& secao, const QString& variavel, const QString& NovoVlr)
{
    alt = true;
    const QString nome = secao + u'$' + variavel;
    const int i = Localiza(nome);
    if (i >= 0) {
        if (NovoVlr.isEmpty())
            str.removeAt(i);
        else
            str[i] = nome + u'=' + NovoVlr;
        return;
    }
    // FindSectionEnd may append a header first; the position it returns already allows for that.
    str.insert(FindSectionEnd(secao), nome + u'=' + NovoVlr);
}

int TIni::FindSectionEnd(const QString& secao)
{
    const QString cabecalho = secao + u"$[" + secao + u']';
    const int i = Localiza(cabecalho);
    if (i < 0) {
        // An unknown section is created at the end of the list, and the new entry then goes right
        // after its header.
        str.append(cabecalho + u'=');
        return str.size();
    }
    for (int j = i + 1; j < str.size(); ++j)
        if (str.at(j).contains(u"]="))
            return j;
    return str.size();
}

void TIni::EraseSection(const QString& Secao)
{
    alt = true;
    const QString prefixo = Secao + u'$';
    // The header shares the prefix and goes with its entries. Upper and lower case count here,
    // unlike in Localiza.
    str.removeIf([&prefixo](const QString& entrada) { return entrada.startsWith(prefixo); });
}

void TIni::RenameSection(const QString& CurrentSection, const QString& NewSection)
{
    alt = true;
    for (QString& entrada : str) {
        const qsizetype cifrao = entrada.indexOf(u'$');
        // The section name must match exactly, case included. Entries keep their places, even if
        // NewSection already exists elsewhere in the list.
        if (cifrao < 0 || QStringView(entrada).left(cifrao) != CurrentSection)
            continue;
        // Only the prefix and the header's own name change; a key or value that spells the name stays.
        const QString secao = SubstituiTexto(CurrentSection, NewSection, entrada.left(cifrao), 1);
        // The header spells the name twice, so it is rebuilt whole: from "Rede" to "Lan" it
        // becomes "Lan$[Lan]=", while "Rede$Porta=80" just changes its prefix.
        if (ehEntradaDeCabecalho(entrada))
            entrada = secao + u"$[" + secao + u"]=";
        else
            entrada = secao + QStringView(entrada).mid(cifrao);
    }
}

// Replaces from left to right, at most N times; N = 0 sets no limit of the caller's own. With "a"
// to "b" and N = 2, "a-a-a" becomes "b-b-a".
QString SubstituiTexto(const QString& oQue, const QString& PorQuem, const QString& Texto, quint16 N)
{
    // An empty search text would match without moving forward, piling up copies of PorQuem until
    // the limit.
    if (oQue.isEmpty())
        return Texto;
    QString resultado;
    qsizetype inicio = 0;
    int feitas = 0;
    for (;;) {
        const qsizetype achado = Texto.indexOf(oQue, inicio, Qt::CaseSensitive);
        if (achado < 0)
            break;
        resultado += QStringView(Texto).mid(inicio, achado - inicio);
        resultado += PorQuem;
        // The search resumes after the match in the original text, so inserted text is never
        // searched and replacing "a" by "aa" still ends.
        inicio = achado + oQue.size();
        ++feitas;
        // 6001, not 6000: the count is checked only after it has passed the limit.
        if (feitas > limiteDeSubstituicoes || (N != 0 && feitas >= N))
            break;
    }
    resultado += QStringView(Texto).mid(inicio);
    return resultado;
}
