#include "app/core/dados/Servidor.h"

#include "app/core/dados/Comando.h"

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
    // The codes are the tool's own numbers, never the store's text: they go into the literal as they are.
    const QString lista = QStringLiteral("'{") + codigos + QStringLiteral("}'::") + tipo + QStringLiteral("[]");
    return emParametro(coluna, lista);
}

Ajustes Servidor::enderecosOrdenados() const
{
    return {{QStringLiteral("enable_nestloop"), QStringLiteral("off")},
            {QStringLiteral("enable_hashjoin"), QStringLiteral("off")},
            {QStringLiteral("enable_mergejoin"), QStringLiteral("on")}};
}

QString Servidor::emParametro(const QString& coluna, const QString& parametro) const
{
    // Unfolded in a FROM, the list is a relation each of the server's workers can hash for itself: as an expression
    // it is a subplan, which keeps the whole statement on one process.
    Comando sql(v_ >= 140000 ? QStringLiteral(":coluna = any(:lista)") : QStringLiteral(":coluna in (select u from unnest(:lista) u)"));
    return sql.trecho(QStringLiteral("coluna"), coluna).trecho(QStringLiteral("lista"), parametro).texto();
}

} // namespace dados
