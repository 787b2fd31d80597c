// The statement layer's text work, without a server: slots filled in one pass, values numbered where they are added,
// quoted and commented text left alone.
#include "app/core/dados/Comando.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

// Failures shown as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using dados::Comando;
using dados::ErroComando;

namespace {

// One statement model, the fillings in the order they are given, and the text expected; nome
// becomes the test's name.
struct CasoTexto {
    const char* nome;
    const char* modelo;
    std::vector<std::pair<const char*, const char*>> trechos;
    const char* esperado;
};

class TextoDoComando : public testing::TestWithParam<CasoTexto> {};

// No values are added, so the text alone shows which colons were taken as slots. A slot wrongly
// seen inside quotes or a comment would change text that has to come out as written.
TEST_P(TextoDoComando, PreencheSoOsSlotsDeVerdade)
{
    const CasoTexto& caso = GetParam();
    Comando sql{QString::fromUtf8(caso.modelo)};
    for (const auto& [slot, trecho] : caso.trechos)
        sql.trecho(QString::fromUtf8(slot), QString::fromUtf8(trecho));
    EXPECT_EQ(sql.texto(), QString::fromUtf8(caso.esperado));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, TextoDoComando,
    testing::Values(
        CasoTexto{"simples", "select * from :tabela t", {{"tabela", "itevenco"}}, "select * from itevenco t"},
        CasoTexto{"conversaoNaoESlot", "select x::bigint, :a::text", {{"a", "1"}}, "select x::bigint, 1::text"},
        CasoTexto{"aspasSimples", "select ':a', 'it''s :a', :a", {{"a", "2"}}, "select ':a', 'it''s :a', 2"},
        CasoTexto{"barraInvertidaEmE", R"(select E'\':a', :a)", {{"a", "3"}}, R"(select E'\':a', 3)"},
        CasoTexto{"barraComumNaoEscapa", R"(select 'a\', :a)", {{"a", "4"}}, R"(select 'a\', 4)"},
        CasoTexto{"aspasDuplas", R"(select ":a" from :t)", {{"t", "x"}}, R"(select ":a" from x)"},
        CasoTexto{"comentarios", "select 1 -- :a\n, /* :a /* :a */ */ :a", {{"a", "5"}}, "select 1 -- :a\n, /* :a /* :a */ */ 5"},
        CasoTexto{"corpoEntreDolares", "do $f$ begin x := :a; end $f$; select :a", {{"a", "6"}}, "do $f$ begin x := :a; end $f$; select 6"},
        CasoTexto{"umaPassadaSo", "select :a, :b", {{"a", ":b"}, {"b", "7"}}, "select :b, 7"},
        CasoTexto{"repetido", "select :a + :a", {{"a", "8"}}, "select 8 + 8"},
        CasoTexto{"atribuicaoNaoESlot", "select a := 1", {}, "select a := 1"}),
    [](const testing::TestParamInfo<CasoTexto>& i) { return std::string(i.param.nome); });

// Numbers follow the order of adding, not the place in the text. Inside the inner statement minimo
// is $1 and codbar $2, though codbar is read first. The outer one already holds rodada as $1, so
// on entering it they move up by one, to $2 and $3.
TEST(ValoresDoComando, NumeramSeNaOrdemEmQueEntramEAtravessamOsTrechos)
{
    Comando dentro(QStringLiteral("select cod from mercador where codbar = :codbar and cod > :minimo"));
    dentro.valor(QStringLiteral("minimo"), 10).valor(QStringLiteral("codbar"), QStringLiteral("789"));
    Comando fora(QStringLiteral("select :rodada as r, x.cod from (:dentro) x where x.cod <> :outro"));
    fora.valor(QStringLiteral("rodada"), 3);
    fora.trecho(QStringLiteral("dentro"), dentro);
    // Without a slot name, valor adds 42 as the fourth value and returns what stands for it, which
    // then fills the slot as $4.
    fora.trecho(QStringLiteral("outro"), fora.valor(42));
    EXPECT_EQ(fora.texto(),
              QStringLiteral("select $1 as r, x.cod from (select cod from mercador where codbar = $3 and cod > $2) x"
                             " where x.cod <> $4"));
    // Position must match number, as the server binds by it: $1 is 3, $2 is 10, $3 is "789", $4 is
    // 42.
    EXPECT_EQ(fora.parametros(), (dados::Parametros{3, 10, QStringLiteral("789"), 42}));
}

TEST(ValoresDoComando, RenumeraSoForaDasAspas)
{
    // With a shift of 3, $1 becomes $4 and $2 becomes $5. In a$1 the dollar sign belongs to an
    // identifier, which PostgreSQL allows, so it stays, as do the quoted text and the
    // dollar-quoted body.
    EXPECT_EQ(dados::RenumeraValores(QStringLiteral("select $1, '$1', $2, a$1, $f$ $1 $f$"), 3),
              QStringLiteral("select $4, '$1', $5, a$1, $f$ $1 $f$"));
}

// A quote inside the name is doubled, so it cannot end the identifier early: Cod"x becomes
// "Cod""x". Quoting also keeps the capital C, which PostgreSQL would otherwise fold to lower case.
TEST(NomesDoComando, SaoPostosEntreAspas)
{
    Comando sql(QStringLiteral("select :coluna from :tabela"));
    sql.nome(QStringLiteral("coluna"), QStringLiteral("Cod\"x")).nome(QStringLiteral("tabela"), QStringLiteral("itevenco"));
    EXPECT_EQ(sql.texto(), QStringLiteral(R"(select "Cod""x" from "itevenco")"));
}

// Each mistake is one a statement could otherwise carry to the server half made.
TEST(ErrosDoComando, AparecemOndeOComandoEMontado)
{
    // Fills the slots and asks for the text in one call, so a mistake counts whether it is noticed
    // while filling or when the text is built.
    const auto monta = [](const char* modelo, const std::vector<std::pair<const char*, const char*>>& trechos) {
        Comando sql{QString::fromUtf8(modelo)};
        for (const auto& [slot, trecho] : trechos)
            sql.trecho(QString::fromUtf8(slot), QString::fromUtf8(trecho));
        return sql.texto();
    };
    EXPECT_THROW(monta("select :a, :b", {{"a", "1"}}), ErroComando); // a slot left empty
    EXPECT_THROW(monta("select :a", {{"a", "1"}, {"c", "2"}}), ErroComando); // a filling nothing takes
    EXPECT_THROW(monta("select $1", {}), ErroComando); // a value numbered by hand
    EXPECT_THROW(monta("select 'sem fim", {}), ErroComando); // unterminated quote
    EXPECT_THROW(monta("select $x$ sem fim", {}), ErroComando); // unterminated body
    EXPECT_THROW(monta("select :a", {{"a", "1"}, {"a", "2"}}), ErroComando); // filled twice
    // The counterpart of the hand-numbered case: in quotes, in a quoted name or in a comment, $1
    // is just text. The line comment also ends with the statement, without a line break, and is
    // not taken as unterminated.
    EXPECT_NO_THROW(monta("select '$1', \"$2\" -- $3", {}));
}

} // namespace
