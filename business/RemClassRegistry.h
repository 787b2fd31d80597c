#pragma once

#include <QList>
#include <QMetaObject>
#include <QString>

// How an object referred to more than once is written: the runtime's choice, or always or never by reference.
enum class TMultiRef { Padrao, Sim, Nao };

// One remotable class and its XML type name.
struct TXSClassInfo {
    const QMetaObject* Classe = nullptr;
    QString URI;
    QString Nome;
    bool Escalar = false;
    TMultiRef MultiRef = TMultiRef::Padrao;
};

// Registry of the remotable classes: an XML type (namespace and name) leads to its class and a class to its type.
class TRemotableClassRegistry {
public:
    // `Classe` must derive from TRemotable (std::invalid_argument otherwise). A class or a name registered
    // again takes its new pairing; the old one is dropped, so both look-ups always agree.
    void RegisterXSClass(const QMetaObject* Classe, const QString& URI, const QString& Nome, bool Escalar = false,
                         TMultiRef MultiRef = TMultiRef::Padrao);

    // Null when no class is registered under the name.
    const QMetaObject* URIToClass(const QString& URI, const QString& Nome) const;
    // Null when the class is not registered; valid until the next registration.
    const TXSClassInfo* ClassToURI(const QMetaObject* Classe) const;
    // In the order of registration.
    const QList<TXSClassInfo>& Classes() const { return classes_; }

private:
    QList<TXSClassInfo> classes_;
};

// The program's one registry, alive until the program ends.
TRemotableClassRegistry& RemClassRegistry();
