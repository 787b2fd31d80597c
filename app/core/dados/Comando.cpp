#include "app/core/dados/Comando.h"

#include <QSet>

#include <optional>

namespace dados {

namespace {

bool ComecaNome(QChar c) { return c == u'_' || (c.unicode() < 128 && c.isLetter()); }
bool ContinuaNome(QChar c) { return ComecaNome(c) || (c.unicode() < 128 && c.isDigit()); }
bool ContinuaIdentificador(QChar c) { return ContinuaNome(c) || c == u'$' || c.unicode() >= 128; }

// The end of a quoted stretch that opens at `i` with `aspa` (a doubled one is the character itself), past its closing
// quote; `barras`: a backslash takes the next character too, as in E'...'.
qsizetype FimDasAspas(const QString& s, qsizetype i, QChar aspa, bool barras)
{
    for (qsizetype j = i + 1; j < s.size(); ++j) {
        if (barras && s[j] == u'\\') {
            ++j;
        } else if (s[j] == aspa) {
            if (j + 1 < s.size() && s[j + 1] == aspa)
                ++j;
            else
                return j + 1;
        }
    }
    throw ErroComando("texto entre aspas sem fim: " + s.toStdString());
}

// The end of the block comment that opens at `i`: they nest in PostgreSQL.
qsizetype FimDoComentario(const QString& s, qsizetype i)
{
    int nivel = 0;
    for (qsizetype j = i; j + 1 < s.size(); ++j) {
        if (s[j] == u'/' && s[j + 1] == u'*') {
            ++nivel;
            ++j;
        } else if (s[j] == u'*' && s[j + 1] == u'/') {
            ++j;
            if (--nivel == 0)
                return j + 1;
        }
    }
    throw ErroComando("comentário sem fim: " + s.toStdString());
}

// The end of the dollar-quoted body that may open at `i` ($$ or $marca$), or `i` when none does.
qsizetype FimDoCorpo(const QString& s, qsizetype i)
{
    qsizetype j = i + 1;
    while (j < s.size() && ContinuaNome(s[j]))
        ++j;
    if (j >= s.size() || s[j] != u'$' || (j > i + 1 && !ComecaNome(s[i + 1])))
        return i;
    const QString marca = s.mid(i, j + 1 - i);
    const qsizetype fim = s.indexOf(marca, j + 1);
    if (fim < 0)
        throw ErroComando("corpo entre " + marca.toStdString() + " sem fim: " + s.toStdString());
    return fim + marca.size();
}

// The length of the quoted or commented stretch that starts at `i`, or 0 when none does. Such stretches are copied as
// they stand: a colon or a dollar sign inside them is text, not a slot or a value.
qsizetype Literal(const QString& s, qsizetype i)
{
    const QChar c = s[i];
    const QChar seguinte = i + 1 < s.size() ? s[i + 1] : QChar();
    if (c == u'\'') {
        const bool barras = i > 0 && (s[i - 1] == u'E' || s[i - 1] == u'e') && (i < 2 || !ContinuaIdentificador(s[i - 2]));
        return FimDasAspas(s, i, c, barras) - i;
    }
    if (c == u'"')
        return FimDasAspas(s, i, c, false) - i;
    if (c == u'-' && seguinte == u'-') {
        const qsizetype fim = s.indexOf(u'\n', i);
        return (fim < 0 ? s.size() : fim) - i;
    }
    if (c == u'/' && seguinte == u'*')
        return FimDoComentario(s, i) - i;
    if (c == u'$' && (i == 0 || !ContinuaIdentificador(s[i - 1])) && (seguinte == u'$' || ComecaNome(seguinte)))
        return FimDoCorpo(s, i) - i;
    return 0;
}

// Walks `s`, copying it, and hands each slot (`:nome`) to `slot` and each value (`$n`) to `valor`, whose answers take
// their place.
template <typename Slot, typename Valor>
QString Percorre(const QString& s, Slot&& slot, Valor&& valor)
{
    QString saida;
    saida.reserve(s.size());
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        if (const qsizetype literal = Literal(s, i); literal > 0) {
            saida += QStringView(s).mid(i, literal);
            i += literal;
            continue;
        }
        const QChar c = s[i];
        if (c == u':' && i + 1 < n && s[i + 1] == u':') {
            saida += QStringLiteral("::");
            i += 2;
            continue;
        }
        if (c == u':' && i + 1 < n && ComecaNome(s[i + 1])) {
            qsizetype j = i + 1;
            while (j < n && ContinuaNome(s[j]))
                ++j;
            saida += slot(s.mid(i + 1, j - i - 1));
            i = j;
            continue;
        }
        if (c == u'$' && i + 1 < n && s[i + 1].isDigit() && (i == 0 || !ContinuaIdentificador(s[i - 1]))) {
            qsizetype j = i + 1;
            while (j < n && s[j].isDigit())
                ++j;
            saida += valor(s.mid(i + 1, j - i - 1).toInt());
            i = j;
            continue;
        }
        saida += c;
        ++i;
    }
    return saida;
}

} // namespace

QString Identificador(const QString& nome)
{
    QString q = nome;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

QString RenumeraValores(const QString& sql, int deslocamento)
{
    return Percorre(
        sql, [](const QString& nome) -> QString { return u':' + nome; },
        [&](int n) -> QString { return u'$' + QString::number(n + deslocamento); });
}

Comando::Comando(QString modelo) : modelo_(std::move(modelo))
{
    // A value written by hand would collide with the ones the statement numbers itself.
    Percorre(
        modelo_, [](const QString& nome) -> QString { return nome; },
        [&](int) -> QString { throw ErroComando("valor $n escrito à mão no comando: " + modelo_.toStdString()); });
}

Comando& Comando::trecho(const QString& slot, const QString& sql)
{
    if (preenchidos_.contains(slot))
        throw ErroComando(":" + slot.toStdString() + " preenchido duas vezes");
    preenchidos_.insert(slot, sql);
    return *this;
}

Comando& Comando::trecho(const QString& slot, const Comando& outro)
{
    const int deslocamento = int(valores_.size());
    valores_ += outro.valores_;
    return trecho(slot, RenumeraValores(outro.texto(), deslocamento));
}

Comando& Comando::nome(const QString& slot, const QString& identificador) { return trecho(slot, Identificador(identificador)); }

Comando& Comando::valor(const QString& slot, const QVariant& v) { return trecho(slot, valor(v)); }

QString Comando::valor(const QVariant& v)
{
    valores_ << v;
    return u'$' + QString::number(valores_.size());
}

QString Comando::texto() const
{
    QSet<QString> usados;
    const QString pronto = Percorre(
        modelo_,
        [&](const QString& nome) -> QString {
            const auto p = preenchidos_.constFind(nome);
            if (p == preenchidos_.cend())
                throw ErroComando(":" + nome.toStdString() + " sem valor no comando: " + modelo_.toStdString());
            usados.insert(nome);
            return *p;
        },
        [](int n) -> QString { return u'$' + QString::number(n); });
    for (auto p = preenchidos_.cbegin(); p != preenchidos_.cend(); ++p)
        if (!usados.contains(p.key()))
            throw ErroComando(":" + p.key().toStdString() + " preenchido mas ausente do comando: " + modelo_.toStdString());
    return pronto;
}

} // namespace dados
