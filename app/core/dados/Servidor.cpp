#include "app/core/dados/Servidor.h"

namespace dados {

QString Servidor::principal() const
{
    // From 10 on a major is one number; before, two.
    if (v_ >= 100000)
        return QString::number(v_ / 10000);
    return QStringLiteral("%1.%2").arg(v_ / 10000).arg(v_ / 100 % 100);
}

QString Servidor::emConstantes(const QString& coluna, const QString& codigos, const QString& tipo) const
{
    if (v_ >= 140000)
        return QStringLiteral("%1 = any('{%2}'::%3[])").arg(coluna, codigos, tipo);
    // Unfolded in a FROM, the list is a relation each of the server's workers can hash for itself: as an expression
    // it is a subplan, which keeps the whole statement on one process.
    return QStringLiteral("%1 in (select u from unnest('{%2}'::%3[]) u)").arg(coluna, codigos, tipo);
}

Ajustes Servidor::enderecosOrdenados() const
{
    return {{QStringLiteral("enable_nestloop"), QStringLiteral("off")},
            {QStringLiteral("enable_hashjoin"), QStringLiteral("off")},
            {QStringLiteral("enable_mergejoin"), QStringLiteral("on")}};
}

QString Servidor::emParametro(const QString& coluna, const QString& parametro) const
{
    if (v_ >= 140000)
        return QStringLiteral("%1 = any(%2)").arg(coluna, parametro);
    return QStringLiteral("%1 in (select u from unnest(%2) u)").arg(coluna, parametro);
}

} // namespace dados
