/*
 * Supplies the merge's SQL in two variants behind one interface, so the caller need not ask
 * whether a journal is kept. Without a journal the statements come from Regras and the extra
 * journalling steps are empty; with one, they come from Diario. The caller must read the number of
 * moved rows through movidas, since the two variants report it differently.
 */
#include "app/core/mesclagem/Escrita.h"

#include "app/core/regras/Regras.h"

using diario::Diario;
using regras::Regras;

namespace mesclagem {

namespace {

class SemDiario final : public Escrita {
public:
    QString repontamento(const QString& tabela, const QString& mapa, const QString& condicao) const override
    {
        // The condition is appended as it stands, so it must bring its own leading space and
        // joining keyword.
        return Regras::repontamento(tabela, mapa) + condicao;
    }
    qint64 movidas(const dados::Resultado& r) const override { return r.linhasAfetadas(); }
    QString exclusaoDuplicados(const QString& mapa) const override { return Regras::exclusaoDuplicados(mapa); }
    QString exclusaoPrecos(const QString& mapa, const QString& condicao) const override { return Regras::exclusaoPrecos(mapa, condicao); }
    QString insercaoCodigosExtras(const QString& mapa, const QString& formas) const override
    {
        return Regras::insercaoCodigosExtras(mapa, formas);
    }
    // Empty lists mean there is nothing to run, so a caller can loop over them without a special
    // case.
    QStringList cascata(const QString&, const QString&) const override { return {}; }
    QStringList antesDosSobreviventes(const QString&, const QString&, qint64, qint64) const override { return {}; }
    // Here the group selection itself limits the update, and the range of group numbers is not
    // needed.
    QString sobreviventes(const QString& grupos, const QString& recusados, qint64, qint64) const override { return grupos + recusados; }
};

class ComDiario final : public Escrita {
public:
    explicit ComDiario(const Diario& diario) : diario_(diario) {}

    QString repontamento(const QString& tabela, const QString& mapa, const QString& condicao) const override
    {
        return diario_.repontamento(tabela, mapa, condicao);
    }
    // The journalled statement answers the count itself: what it changes is the journal's rows.
    qint64 movidas(const dados::Resultado& r) const override { return r.inteiro(0, QStringLiteral("count")); }
    QString exclusaoDuplicados(const QString& mapa) const override { return diario_.exclusaoDuplicados(mapa); }
    QString exclusaoPrecos(const QString& mapa, const QString& condicao) const override { return diario_.exclusaoPrecos(mapa, condicao); }
    QString insercaoCodigosExtras(const QString& mapa, const QString& formas) const override
    {
        return diario_.insercaoCodigosExtras(mapa, formas);
    }
    QStringList cascata(const QString& referida, const QString& mapa) const override { return diario_.cascata(referida, mapa); }
    // Gives one statement, with the group selection wrapped as "in (...)". It has to run before
    // the update that uses sobreviventes, which picks its rows from what the journal recorded for
    // the same range primeiro to ultimo.
    QStringList antesDosSobreviventes(const QString& gruposRel, const QString& grupos, qint64 primeiro, qint64 ultimo) const override
    {
        return {diario_.grupos(gruposRel, QStringLiteral("in (") + grupos + u')', primeiro, ultimo)};
    }
    // A single product the journal left out as needing no change may have been changed since by the store, which the
    // update would then overwrite unjournalled: it reaches only the rows the journal read under their lock.
    QString sobreviventes(const QString&, const QString& recusados, qint64 primeiro, qint64 ultimo) const override
    {
        return diario_.gravados(primeiro, ultimo) + recusados;
    }

private:
    // Not owned: the journal passed to Escrita::para must outlive the object it returns.
    const Diario& diario_;
};

} // namespace

// A null pointer selects the variant without a journal; the caller owns the result either way.
std::unique_ptr<Escrita> Escrita::para(const Diario* diario)
{
    if (diario)
        return std::make_unique<ComDiario>(*diario);
    return std::make_unique<SemDiario>();
}

} // namespace mesclagem
