#pragma once

#include <QList>
#include <QString>
#include <QUuid>

// What is known of one registered service interface.
struct TInterfaceInfo {
    QUuid IID;
    QString Nome;
    QString Namespace;
    QString WSDLEncoding;
    QString Documentacao;
    QString NomeExterno;
    bool TemSOAPActionPadrao = false;
    QString SOAPActionPadrao;
};

// Registry of the SOAP service interfaces, keyed by their identifiers.
class TInvokableRegistry {
public:
    template <typename I>
    void RegisterInterface(const QString& Namespace, const QString& WSDLEncoding = {}, const QString& Doc = {}, const QString& ExtName = {})
    {
        RegisterInterface(I::IID, QString::fromLatin1(I::Nome), Namespace, WSDLEncoding, Doc, ExtName);
    }
    template <typename I>
    void RegisterDefaultSOAPAction(const QString& Action)
    {
        RegisterDefaultSOAPAction(I::IID, Action);
    }
    template <typename I>
    const TInterfaceInfo* Interface() const
    {
        return Interface(I::IID);
    }

    // Registering an interface again replaces what was known of it.
    void RegisterInterface(const QUuid& IID, const QString& Nome, const QString& Namespace, const QString& WSDLEncoding, const QString& Doc,
                           const QString& ExtName);
    // Only for a registered interface; answers whether it was one.
    bool RegisterDefaultSOAPAction(const QUuid& IID, const QString& Action);
    // Null when the interface is not registered; valid until the next registration.
    const TInterfaceInfo* Interface(const QUuid& IID) const;

private:
    QList<TInterfaceInfo> interfaces_;
};

// The program's one registry, alive until the program ends.
TInvokableRegistry& InvRegistry();
