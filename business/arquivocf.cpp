/*
 * Publishes the service's interface and its four message types to two registries under one
 * namespace string, which is spelled out in a single function so that the entries cannot drift
 * apart.
 */
#include "business/arquivocf.h"

#include "business/InvRegistry.h"
#include "business/RemClassRegistry.h"

QString NamespaceArquivoCF() { return QStringLiteral("https://cfe.sefaz.example/ws"); }

void arquivocf_inicializa()
{
    InvRegistry().RegisterInterface<ArquivoCFSoap12>(NamespaceArquivoCF(), QStringLiteral("utf-8"), QString(), QString());
    InvRegistry().RegisterDefaultSOAPAction<ArquivoCFSoap12>(QString());
    // The name is passed as text of its own, so renaming a class leaves the registered name as it
    // was.
    RemClassRegistry().RegisterXSClass(&ConsultarResponse::staticMetaObject, NamespaceArquivoCF(), QStringLiteral("ConsultarResponse"));
    RemClassRegistry().RegisterXSClass(&Consultar::staticMetaObject, NamespaceArquivoCF(), QStringLiteral("Consultar"));
    RemClassRegistry().RegisterXSClass(&EnviarResponse::staticMetaObject, NamespaceArquivoCF(), QStringLiteral("EnviarResponse"));
    RemClassRegistry().RegisterXSClass(&Enviar::staticMetaObject, NamespaceArquivoCF(), QStringLiteral("Enviar"));
}
