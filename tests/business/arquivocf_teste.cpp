/*
 * Checks the declarations of a SOAP service and the two registries that describe it. The start-up
 * step arquivocf_inicializa() fills global registries with the interface and its four message
 * classes, and the tests look them up by identifier, by name and by class. Message layouts are
 * read through Qt's meta-object data. Tests of the registries' own rules use local instances, so
 * their entries do not leak into the global ones.
 */
#include "business/EndSer.h"
#include "business/InvRegistry.h"
#include "business/RemClassRegistry.h"
#include "business/arquivocf.h"
#include "tests/support/Apoio.h"

#include <QMetaProperty>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// Ties a message's wire name to its class and to the properties it must declare, in order.
struct Mensagem {
    const char* nome;
    const QMetaObject* classe;
    QStringList elementos;
};

const QList<Mensagem> mensagens = {
    {"Enviar", &Enviar::staticMetaObject, {u"NomeArquivo"_s, u"ConteudoArquivo"_s, u"EnvioNormal"_s, u"Observacoes"_s}},
    {"EnviarResponse", &EnviarResponse::staticMetaObject, {u"EnviarResult"_s}},
    {"Consultar", &Consultar::staticMetaObject, {u"Protocolo"_s}},
    {"ConsultarResponse", &ConsultarResponse::staticMetaObject, {u"ConsultarResult"_s}},
};

TEST(ArquivoCF, NamespaceEEnderecoSeguroDe28CaracteresTerminadoEmWs)
{
    const QString ns = NamespaceArquivoCF();
    EXPECT_EQ(ns.size(), 28);
    const QUrl url(ns);
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), u"https"_s);
    EXPECT_TRUE(url.host().endsWith(u".example"_s));
    EXPECT_EQ(url.path(), u"/ws"_s);
}

TEST(ArquivoCF, PassoDeInicioRegistraAInterface)
{
    arquivocf_inicializa();
    const TInterfaceInfo* i = InvRegistry().Interface(QUuid(u"{E3E53378-B35C-7811-9655-4DE4A1CA4AE6}"_s));
    ASSERT_NE(i, nullptr);
    // The lookup by identifier and the one by C++ type must reach the same entry, hence the
    // comparison of pointers.
    EXPECT_EQ(i, InvRegistry().Interface<ArquivoCFSoap12>());
    EXPECT_EQ(i->Nome, u"ArquivoCFSoap12"_s);
    EXPECT_EQ(i->Namespace, NamespaceArquivoCF());
    EXPECT_EQ(i->WSDLEncoding, u"utf-8"_s);
    EXPECT_TRUE(i->Documentacao.isEmpty());
    EXPECT_TRUE(i->NomeExterno.isEmpty());
    // A default action that is registered but empty differs from having none; the flag tells the
    // two apart.
    EXPECT_TRUE(i->TemSOAPActionPadrao);
    EXPECT_TRUE(i->SOAPActionPadrao.isEmpty());
}

TEST(ArquivoCF, PassoDeInicioRegistraOsQuatroTiposNosDoisSentidos)
{
    // Twice, as a second start-up would: nothing is duplicated.
    arquivocf_inicializa();
    arquivocf_inicializa();
    for (const Mensagem& m : mensagens) {
        const QString nome = QString::fromLatin1(m.nome);
        EXPECT_EQ(RemClassRegistry().URIToClass(NamespaceArquivoCF(), nome), m.classe) << m.nome;
        // The same name under another namespace must not match: the key is the pair, not the name
        // alone.
        EXPECT_EQ(RemClassRegistry().URIToClass(u"https://outro.example/ws"_s, nome), nullptr) << m.nome;
        const TXSClassInfo* info = RemClassRegistry().ClassToURI(m.classe);
        ASSERT_NE(info, nullptr) << m.nome;
        EXPECT_EQ(info->URI, NamespaceArquivoCF());
        EXPECT_EQ(info->Nome, nome);
        EXPECT_FALSE(info->Escalar);
        EXPECT_EQ(info->MultiRef, TMultiRef::Padrao);
    }
    QStringList ordem;
    for (const TXSClassInfo& c : RemClassRegistry().Classes())
        ordem << c.Nome;
    // Comparing the whole list checks order and count at once: the entries come in the reverse of
    // the table above, and a repeated registration would make the list longer.
    EXPECT_EQ(ordem, (QStringList{u"ConsultarResponse"_s, u"Consultar"_s, u"EnviarResponse"_s, u"Enviar"_s}));
}

TEST(ArquivoCF, TiposSaoRemotaveisComOsElementosNaOrdem)
{
    for (const Mensagem& m : mensagens) {
        EXPECT_EQ(m.classe->superClass(), &TRemotable::staticMetaObject) << m.nome;
        EXPECT_STREQ(m.classe->className(), m.nome);
        QStringList elementos;
        // Starting at propertyOffset() skips inherited properties, leaving those the class itself
        // declares, in declaration order.
        for (int i = m.classe->propertyOffset(); i < m.classe->propertyCount(); ++i)
            elementos << QString::fromLatin1(m.classe->property(i).name());
        EXPECT_EQ(elementos, m.elementos) << m.nome;
    }
}

TEST(ArquivoCF, EnviarNovoEstaVazioEFalso)
{
    const Enviar e;
    EXPECT_TRUE(e.NomeArquivo().isEmpty());
    EXPECT_TRUE(e.ConteudoArquivo().isEmpty());
    EXPECT_FALSE(e.EnvioNormal());
    EXPECT_TRUE(e.Observacoes().isEmpty());
}

TEST(RegistroDeClasses, NovoParSubstituiOAntigoNosDoisSentidos)
{
    TRemotableClassRegistry r;
    const QString ns = u"urn:teste"_s;
    r.RegisterXSClass(&Enviar::staticMetaObject, ns, u"A"_s);
    // A class holds one name at a time, so moving Enviar to "B" must also drop "A".
    r.RegisterXSClass(&Enviar::staticMetaObject, ns, u"B"_s);
    EXPECT_EQ(r.URIToClass(ns, u"A"_s), nullptr);
    EXPECT_EQ(r.URIToClass(ns, u"B"_s), &Enviar::staticMetaObject);

    // Now the name changes hands: Consultar takes "B", Enviar is left without an entry, and one
    // class remains.
    r.RegisterXSClass(&Consultar::staticMetaObject, ns, u"B"_s);
    EXPECT_EQ(r.URIToClass(ns, u"B"_s), &Consultar::staticMetaObject);
    EXPECT_EQ(r.ClassToURI(&Enviar::staticMetaObject), nullptr);
    EXPECT_EQ(r.Classes().size(), 1);
}

TEST(RegistroDeClasses, RecusaClasseQueNaoERemotavel)
{
    TRemotableClassRegistry r;
    // TEndSer stands for a class outside the TRemotable family. Both refusals must happen before
    // anything is stored, which the empty list confirms.
    EXPECT_THROW(r.RegisterXSClass(&TEndSer::staticMetaObject, u"urn:teste"_s, u"TEndSer"_s), std::invalid_argument);
    EXPECT_THROW(r.RegisterXSClass(nullptr, u"urn:teste"_s, u"nada"_s), std::invalid_argument);
    EXPECT_TRUE(r.Classes().isEmpty());
}

TEST(RegistroDeInterfaces, AcaoPadraoSoParaInterfaceRegistrada)
{
    TInvokableRegistry r;
    const QUuid iid = QUuid::createUuid();
    // Setting an action for an unknown interface answers false and must not create an entry as a
    // side effect.
    EXPECT_FALSE(r.RegisterDefaultSOAPAction(iid, u"x"_s));
    EXPECT_EQ(r.Interface(iid), nullptr);

    r.RegisterInterface(iid, u"I"_s, u"urn:a"_s, u"utf-8"_s, {}, {});
    EXPECT_TRUE(r.RegisterDefaultSOAPAction(iid, u"acao"_s));
    EXPECT_EQ(r.Interface(iid)->SOAPActionPadrao, u"acao"_s);
    // Registering again starts from scratch.
    r.RegisterInterface(iid, u"I"_s, u"urn:b"_s, u"utf-8"_s, {}, {});
    ASSERT_NE(r.Interface(iid), nullptr);
    EXPECT_EQ(r.Interface(iid)->Namespace, u"urn:b"_s);
    // The second registration replaces the whole entry, so the action set in between is gone and
    // has to be registered again.
    EXPECT_FALSE(r.Interface(iid)->TemSOAPActionPadrao);
}

} // namespace
