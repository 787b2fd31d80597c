/*
 * Keeps one record per interface identifier in a list that is searched linearly. An interface is
 * registered first, its default SOAP action is then added to that same record, and look-ups hand
 * out a pointer into the list.
 */
#include "business/InvRegistry.h"

#include <algorithm>

void TInvokableRegistry::RegisterInterface(const QUuid& IID, const QString& Nome, const QString& Namespace, const QString& WSDLEncoding,
                                           const QString& Doc, const QString& ExtName)
{
    TInterfaceInfo info;
    info.IID = IID;
    info.Nome = Nome;
    info.Namespace = Namespace;
    info.WSDLEncoding = WSDLEncoding;
    info.Documentacao = Doc;
    info.NomeExterno = ExtName;
    // A match is overwritten as a whole by a fresh record, so registering again also drops a
    // default action set earlier; it has to be set once more afterwards.
    const auto it = std::find_if(interfaces_.begin(), interfaces_.end(), [&IID](const TInterfaceInfo& i) { return i.IID == IID; });
    if (it == interfaces_.end())
        interfaces_.append(info);
    else
        *it = info;
}

bool TInvokableRegistry::RegisterDefaultSOAPAction(const QUuid& IID, const QString& Action)
{
    const auto it = std::find_if(interfaces_.begin(), interfaces_.end(), [&IID](const TInterfaceInfo& i) { return i.IID == IID; });
    if (it == interfaces_.end())
        return false;
    it->TemSOAPActionPadrao = true;
    it->SOAPActionPadrao = Action;
    return true;
}

const TInterfaceInfo* TInvokableRegistry::Interface(const QUuid& IID) const
{
    const auto it = std::find_if(interfaces_.cbegin(), interfaces_.cend(), [&IID](const TInterfaceInfo& i) { return i.IID == IID; });
    return it == interfaces_.cend() ? nullptr : &*it;
}

TInvokableRegistry& InvRegistry()
{
    static TInvokableRegistry registro;
    return registro;
}
