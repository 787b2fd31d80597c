/*
 * Checks the record classes of the business layer and the product list that owns TMer objects. The
 * published classes are driven through their meta-objects: a table gives each one's constructor,
 * destructor, size and expected property names, and the parameterised cases build an object on
 * dirty memory and read and write it by property. TPerPon, TOcorrencia and TMer are also tested
 * through their own accessors. The list cases use a product that counts its destructions to show
 * who owns a product after each operation.
 */
#include "business/EndSer.h"
#include "business/IteComEst.h"
#include "business/Iteest.h"
#include "business/Itetabpr.h"
#include "business/LisPro.h"
#include "business/Mer.h"
#include "business/Ocorrencia.h"
#include "business/PerPon.h"
#include "business/PonOco.h"
#include "business/merfoto.h"
#include "business/orvexexecsql.h"
#include "business/padmer.h"
#include "business/secmer.h"
#include "business/subsecmer.h"
#include "business/tamanho.h"
#include "tests/support/Apoio.h"

#include <QMetaProperty>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <ostream>

using namespace Qt::StringLiterals;

// Readable failures: the value and its type instead of the variant's bytes.
void PrintTo(const QVariant& v, std::ostream* os) { *os << v.typeName() << "(" << v.toString().toStdString() << ")"; }

namespace {

// A published record class seen through its meta-object: construct, destroy, expected property names.
struct ClassePublicada {
    const char* nome;
    const QMetaObject* meta;
    // Builds the object in memory supplied by the caller, which must have at least tamanho bytes
    // with suitable alignment. destroi runs the destructor and leaves that memory allocated.
    void* (*constroi)(void* memoria);
    void (*destroi)(void* objeto);
    std::size_t tamanho;
    QStringList propriedades;
};

// Erases the type T: the lambdas capture nothing, so they convert to plain function pointers, and
// classes without a common base fit in one table.
template <typename T>
ClassePublicada classe(const char* nome, QStringList propriedades)
{
    return {nome,      &T::staticMetaObject,   [](void* m) -> void* { return new (m) T; }, [](void* o) { static_cast<T*>(o)->~T(); },
            sizeof(T), std::move(propriedades)};
}

// The position in this list is the test parameter, so a class added here is not tested until the
// range of the suite grows too.
QList<ClassePublicada> classesPublicadas()
{
    return {
        classe<TEndSer>("TEndSer", {u"por"_s, u"numreg"_s, u"fil"_s, u"ip"_s, u"raz"_s}),
        classe<TIteComEst>("TIteComEst", {u"codest"_s, u"codmer"_s}),
        classe<TIteest>("TIteest", {u"estest"_s, u"estatu"_s, u"codest"_s, u"codmer"_s}),
        classe<TItetabpr>("TItetabpr", {u"valven"_s, u"porcom"_s, u"valpro"_s, u"datpro"_s, u"falimp"_s, u"codtabpre"_s, u"codmer"_s}),
        classe<TMerfoto>("TMerfoto", {u"cod"_s, u"codmer"_s, u"codfotcap"_s, u"linkfot"_s, u"nomarq"_s}),
        classe<TOrvexexecsql>("TOrvexexecsql", {u"numreg"_s, u"fil"_s, u"textdaquery"_s, u"data"_s}),
        classe<TPerPon>("TPerPon", {u"perpon"_s, u"cod"_s, u"ativo"_s}),
        classe<TOcorrencia>("TOcorrencia",
                            {u"Cod"_s, u"Dat"_s, u"Des"_s, u"DatAge"_s, u"DatEntCli"_s, u"Tel"_s, u"Pen"_s, u"Obs"_s, u"Sup"_s}),
        classe<TPonOco>("TPonOco", {u"pon"_s, u"codOco"_s, u"codPerPon"_s}),
        classe<TSecmer>("TSecmer", {u"cod"_s, u"ativo"_s, u"secmer"_s, u"tip"_s}),
        classe<TPadmer>("TPadmer", {u"cod"_s, u"padmer"_s, u"ativo"_s, u"codfot"_s}),
        classe<TTamanho>("TTamanho", {u"cod"_s, u"ord"_s, u"tam"_s}),
        classe<TSubsecmer>("TSubsecmer", {u"cod"_s, u"ativo"_s, u"subsecmer"_s}),
    };
}

// An object built on memory full of garbage, so that a field left without its default shows up.
class ObjetoSujo {
public:
    explicit ObjetoSujo(const ClassePublicada& c) : classe_(c), memoria_(::operator new(c.tamanho))
    {
        // The pattern must be written before construction. Fresh memory is often zero already, and
        // that would hide a field without an initialiser.
        std::memset(memoria_, 0xA5, c.tamanho);
        objeto_ = c.constroi(memoria_);
    }
    ~ObjetoSujo()
    {
        // Placement new calls for the reverse in two steps: the destructor first, while the memory
        // is still valid, then the raw release.
        classe_.destroi(objeto_);
        ::operator delete(memoria_);
    }
    ObjetoSujo(const ObjetoSujo&) = delete;
    ObjetoSujo& operator=(const ObjetoSujo&) = delete;
    void* get() const { return objeto_; }

private:
    // Only a reference is kept, so the ClassePublicada must outlive this object; the fixture's
    // member c does.
    const ClassePublicada& classe_;
    void* memoria_;
    void* objeto_;
};

// A value that differs from the default and from the value given to every other property.
QVariant valorDistinto(const QMetaProperty& p, int n)
{
    // With n as the property's position, an int at position 2 gets 1002 and a double there gets
    // 2.25. A bool has one non-default value, so n cannot tell two of them apart. A property of
    // another type needs a case here, as the default gives an invalid variant.
    switch (p.metaType().id()) {
    case QMetaType::Int:
        return 1000 + n;
    case QMetaType::Double:
        return 0.25 + n;
    case QMetaType::Bool:
        return true;
    case QMetaType::QString:
        return QStringLiteral("valor %1 ção").arg(n);
    default:
        return {};
    }
}

class ClassesPublicadas : public ::testing::TestWithParam<int> {
protected:
    ClassePublicada c = classesPublicadas().at(GetParam());
};

TEST_P(ClassesPublicadas, ListaAsPropriedadesNaOrdemDeclarada)
{
    QStringList nomes;
    // Starting at propertyOffset leaves out properties inherited from a base class, so the
    // expected lists name the class's own.
    for (int i = c.meta->propertyOffset(); i < c.meta->propertyCount(); ++i)
        nomes << QString::fromLatin1(c.meta->property(i).name());
    EXPECT_EQ(nomes, c.propriedades) << c.nome;
}

TEST_P(ClassesPublicadas, ObjetoNovoTemTudoZeradoOuVazio)
{
    ObjetoSujo o(c);
    for (int i = c.meta->propertyOffset(); i < c.meta->propertyCount(); ++i) {
        const QMetaProperty p = c.meta->property(i);
        const QVariant lido = p.readOnGadget(o.get());
        ASSERT_TRUE(lido.isValid()) << c.nome << "." << p.name();
        // A QVariant made from a metatype alone holds that type's default value, such as 0, false
        // or an empty string, so the garbage pattern would differ from it.
        EXPECT_EQ(lido, QVariant(p.metaType())) << c.nome << "." << p.name();
    }
}

// Each property keeps its own value: a property bound to a neighbour's field shows up here.
TEST_P(ClassesPublicadas, CadaPropriedadeGuardaOQueSeEscreveu)
{
    ObjetoSujo o(c);
    const int inicio = c.meta->propertyOffset();
    // All properties are written before one is read back. Checking each right after its own write
    // would miss a later write that lands on its field.
    for (int i = inicio; i < c.meta->propertyCount(); ++i) {
        const QMetaProperty p = c.meta->property(i);
        ASSERT_TRUE(p.isWritable()) << c.nome << "." << p.name();
        ASSERT_TRUE(p.writeOnGadget(o.get(), valorDistinto(p, i - inicio))) << c.nome << "." << p.name();
    }
    for (int i = inicio; i < c.meta->propertyCount(); ++i) {
        const QMetaProperty p = c.meta->property(i);
        EXPECT_EQ(p.readOnGadget(o.get()), valorDistinto(p, i - inicio)) << c.nome << "." << p.name();
    }
}

// The end of the range is excluded, so it covers indices 0 to 12, the thirteen entries of
// classesPublicadas.
INSTANTIATE_TEST_SUITE_P(Registros, ClassesPublicadas, ::testing::Range(0, 13),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(classesPublicadas().at(info.param).nome); });

TEST(Registros, PropriedadesComSetterPassamPeloSetter)
{
    // Both classes route their property writes through the setters; what a setter stores reads back unchanged.
    TPerPon p;
    const QMetaProperty ativo = TPerPon::staticMetaObject.property(TPerPon::staticMetaObject.indexOfProperty("ativo"));
    // True when the property's write accessor follows the setX naming, which ties the property to
    // the setter used below.
    ASSERT_TRUE(ativo.hasStdCppSet());
    ASSERT_TRUE(ativo.writeOnGadget(&p, true));
    EXPECT_TRUE(p.ativo());
    p.setAtivo(false);
    EXPECT_FALSE(ativo.readOnGadget(&p).toBool());

    const QMetaObject& mo = TOcorrencia::staticMetaObject;
    for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i)
        EXPECT_TRUE(mo.property(i).hasStdCppSet()) << mo.property(i).name();

    TOcorrencia o;
    o.setCod(42);
    // The doubles here are sums of powers of two, held exactly, so comparing them with plain
    // equality is sound.
    o.setDat(45000.75);
    o.setDes(u"Cliente não retirou"_s);
    o.setDatAge(1.5);
    o.setDatEntCli(-2.25);
    o.setTel(u"(11) 5555-0100"_s);
    o.setPen(7);
    o.setObs(u"obs"_s);
    o.setSup(u"sup"_s);
    EXPECT_EQ(o.Cod(), 42);
    EXPECT_EQ(o.Dat(), 45000.75);
    EXPECT_EQ(o.Des(), u"Cliente não retirou"_s);
    EXPECT_EQ(o.DatAge(), 1.5);
    EXPECT_EQ(o.DatEntCli(), -2.25);
    EXPECT_EQ(o.Tel(), u"(11) 5555-0100"_s);
    EXPECT_EQ(o.Pen(), 7);
    EXPECT_EQ(o.Obs(), u"obs"_s);
    EXPECT_EQ(o.Sup(), u"sup"_s);
}

TEST(Registros, MerNovoEstaVazioESettersGuardamCadaCampo)
{
    TMer m;
    EXPECT_EQ(m.cod(), 0);
    EXPECT_TRUE(m.codpad().isEmpty());
    EXPECT_EQ(m.codsecmer(), 0);
    EXPECT_EQ(m.codsubsecmer(), 0);
    EXPECT_TRUE(m.codbar().isEmpty());
    EXPECT_TRUE(m.codtam().isEmpty());
    EXPECT_TRUE(m.mer().isEmpty());
    EXPECT_EQ(m.vissit(), 0);
    EXPECT_EQ(m.visdes(), 0);
    EXPECT_EQ(m.valven(), 0.0);

    m.setCod(1);
    m.setCodPad(u"AZ"_s);
    m.setCodSecMer(3);
    m.setCodSubSecMer(4);
    m.setCodBar(u"7891234567895"_s);
    m.setCodTam(u"G"_s);
    m.setMer(u"Camiseta básica"_s);
    m.setVissit(8);
    m.setVisdes(9);
    m.setValven(10.5);
    EXPECT_EQ(m.cod(), 1);
    EXPECT_EQ(m.codpad(), u"AZ"_s);
    EXPECT_EQ(m.codsecmer(), 3);
    EXPECT_EQ(m.codsubsecmer(), 4);
    EXPECT_EQ(m.codbar(), u"7891234567895"_s);
    EXPECT_EQ(m.codtam(), u"G"_s);
    EXPECT_EQ(m.mer(), u"Camiseta básica"_s);
    EXPECT_EQ(m.vissit(), 8);
    EXPECT_EQ(m.visdes(), 9);
    EXPECT_EQ(m.valven(), 10.5);
}

// A product that counts its own destructions, to see what the list frees.
class MerContado : public TMer {
public:
    explicit MerContado(int codigo) { setCod(codigo); }
    ~MerContado() override { ++destruidos; }
    static inline int destruidos = 0;
};

class ListaDeProdutos : public ::testing::Test {
protected:
    // The counter is static and outlives a case, so it has to restart before each one.
    void SetUp() override { MerContado::destruidos = 0; }

    // A list with products 10, 20, 30, in that order.
    static std::unique_ptr<TListPro> listaCom3()
    {
        auto l = std::make_unique<TListPro>();
        for (int cod : {10, 20, 30})
            l->Mer().add(std::make_unique<MerContado>(cod));
        return l;
    }

    static QList<int> codigos(const TListPro& l)
    {
        QList<int> r;
        for (const auto& m : l.Mer())
            r << m->cod();
        return r;
    }
};

TEST_F(ListaDeProdutos, NovaEstaVazia)
{
    TListPro l;
    EXPECT_EQ(l.Mer().count(), 0);
}

TEST_F(ListaDeProdutos, DestruirAListaDestroiOsProdutos)
{
    auto l = listaCom3();
    EXPECT_EQ(MerContado::destruidos, 0);
    l.reset();
    EXPECT_EQ(MerContado::destruidos, 3);
}

TEST_F(ListaDeProdutos, ExcluirERemoverDestroemSoOProduto)
{
    auto l = listaCom3();
    l->Mer().deleteAt(1);
    EXPECT_EQ(MerContado::destruidos, 1);
    EXPECT_EQ(codigos(*l), (QList<int>{10, 30}));

    // After deleteAt(1) the list is 10, 30, so position 1 now holds 30. remove answers the index
    // it had and destroys it.
    EXPECT_EQ(l->Mer().remove(l->Mer().at(1)), 1);
    EXPECT_EQ(MerContado::destruidos, 2);
    // A product outside the list, on the stack: remove answers -1 and must not destroy it, or it
    // would be destroyed twice.
    MerContado alheio(99);
    EXPECT_EQ(l->Mer().remove(&alheio), -1);
    EXPECT_EQ(codigos(*l), (QList<int>{10}));

    l->Mer().clear();
    // Two were destroyed above and clear frees the last. The outside product still lives and is
    // not in the count.
    EXPECT_EQ(MerContado::destruidos, 3);
    EXPECT_THROW(l->Mer().deleteAt(0), std::out_of_range);
}

TEST_F(ListaDeProdutos, ProdutoExtraidoSobreviveALista)
{
    auto l = listaCom3();
    TMer* segundo = l->Mer().at(1);
    // Ownership moves to the caller, so the list must forget the pointer without destroying the
    // product. A second extract finds nothing and returns null.
    std::unique_ptr<TMer> extraido = l->Mer().extract(segundo);
    ASSERT_EQ(extraido.get(), segundo);
    EXPECT_EQ(l->Mer().indexOf(segundo), -1);
    EXPECT_EQ(l->Mer().extract(segundo), nullptr);

    l.reset();
    // The list frees 10 and 30 alone; the extracted 20 is counted when its own pointer is reset.
    EXPECT_EQ(MerContado::destruidos, 2);
    EXPECT_EQ(extraido->cod(), 20);
    extraido.reset();
    EXPECT_EQ(MerContado::destruidos, 3);
}

TEST_F(ListaDeProdutos, InsereOrdenaEAchaPeloIndice)
{
    auto l = listaCom3();
    l->Mer().insert(0, std::make_unique<MerContado>(25));
    l->Mer().insert(l->Mer().count(), std::make_unique<MerContado>(5));
    EXPECT_EQ(codigos(*l), (QList<int>{25, 10, 20, 30, 5}));
    // The list has five products, so position 9 is refused while position 5, equal to the count,
    // was accepted above. The rejected product was already handed over and is destroyed, hence the
    // count of 1.
    EXPECT_THROW(l->Mer().insert(9, std::make_unique<MerContado>(1)), std::out_of_range);
    EXPECT_EQ(MerContado::destruidos, 1);

    l->Mer().sort([](const TMer& a, const TMer& b) { return a.cod() < b.cod(); });
    EXPECT_EQ(codigos(*l), (QList<int>{5, 10, 20, 25, 30}));
    // Sorting moves the owning pointers, not the products, so looking up the pointer at position 3
    // gives 3 again.
    EXPECT_EQ(l->Mer().indexOf(l->Mer()[3]), 3);
    EXPECT_EQ(l->Mer()[3]->cod(), 25);
}

} // namespace
