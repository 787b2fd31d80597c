/*
 * Pairs classes with XML type names in one list, searched by name in one direction and by class in
 * the other. Registration removes conflicting pairs before it adds the new one, which keeps both
 * searches unambiguous.
 */
#include "business/RemClassRegistry.h"

#include "business/Remotable.h"

#include <algorithm>
#include <stdexcept>

void TRemotableClassRegistry::RegisterXSClass(const QMetaObject* Classe, const QString& URI, const QString& Nome, bool Escalar,
                                              TMultiRef MultiRef)
{
    if (!Classe || !Classe->inherits(&TRemotable::staticMetaObject))
        throw std::invalid_argument("RegisterXSClass: not a remotable class");
    // One call can drop two entries: with A as (u, x) and B as (u, y), registering A as (u, y)
    // removes both and leaves only the new pair.
    classes_.removeIf([&](const TXSClassInfo& c) { return c.Classe == Classe || (c.URI == URI && c.Nome == Nome); });
    classes_.append({Classe, URI, Nome, Escalar, MultiRef});
}

const QMetaObject* TRemotableClassRegistry::URIToClass(const QString& URI, const QString& Nome) const
{
    const auto it = std::find_if(classes_.cbegin(), classes_.cend(), [&](const TXSClassInfo& c) { return c.URI == URI && c.Nome == Nome; });
    return it == classes_.cend() ? nullptr : it->Classe;
}

const TXSClassInfo* TRemotableClassRegistry::ClassToURI(const QMetaObject* Classe) const
{
    const auto it = std::find_if(classes_.cbegin(), classes_.cend(), [Classe](const TXSClassInfo& c) { return c.Classe == Classe; });
    return it == classes_.cend() ? nullptr : &*it;
}

TRemotableClassRegistry& RemClassRegistry()
{
    static TRemotableClassRegistry registro;
    return registro;
}
