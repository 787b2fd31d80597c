/*
 * Checks SubstituiTexto(search, replacement, text, limit) against a table of short texts and one
 * 7000-character text, comparing whole result strings.
 */
#include "common/Inis.h"
#include "tests/support/Apoio.h"

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

TEST(SubstituiTexto, ReplacesUpToTheLimitLeftToRight)
{
    // Limit 0 replaces every match here. Matching is case-sensitive and inserted text is not
    // searched again: "a" to "aa" turns "aaa" into six letters, and "aa" to "a" turns "aaaaa" into
    // two replaced pairs plus the odd letter, "aaa".
    const struct {
        QString oQue, porQuem, texto;
        quint16 n;
        QString esperado;
    } casos[] = {
        {u"a"_s, u"b"_s, u"banana"_s, 0, u"bbnbnb"_s},
        {u"a"_s, u"b"_s, u"banana"_s, 2, u"bbnbna"_s},
        {u"a"_s, u"b"_s, u"banana"_s, 1, u"bbnana"_s},
        {u"ab"_s, u"X"_s, u"abab_ab"_s, 0, u"XX_X"_s},
        {u"a"_s, u"aa"_s, u"aaa"_s, 0, u"aaaaaa"_s},
        {u"aa"_s, u"a"_s, u"aaaaa"_s, 0, u"aaa"_s},
        {u"A"_s, u"b"_s, u"aAá"_s, 0, u"abá"_s},
        {u"ç"_s, u""_s, u"çÇç"_s, 0, u"Ç"_s},
        {u""_s, u"x"_s, u"abc"_s, 0, u"abc"_s},
        {u"z"_s, u"x"_s, u"abc"_s, 0, u"abc"_s},
        {u"a"_s, u"x"_s, u""_s, 0, u""_s},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(QString(c.oQue + u'>' + c.porQuem + u" in "_s + c.texto).toStdString());
        EXPECT_EQ(SubstituiTexto(c.oQue, c.porQuem, c.texto, c.n), c.esperado);
    }
}

TEST(SubstituiTexto, StopsAfter6001ReplacementsWhateverTheLimit)
{
    const QString texto(7000, u'a');
    // 6001 replaced plus 999 untouched make the 7000 characters; a limit of 6000 is still obeyed
    // exactly.
    const QString esperado = QString(6001, u'b') + QString(999, u'a');
    for (const quint16 n : {quint16(0), quint16(7000), quint16(65535)}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(SubstituiTexto(u"a"_s, u"b"_s, texto, n), esperado);
    }
    EXPECT_EQ(SubstituiTexto(u"a"_s, u"b"_s, texto, 6000), QString(6000, u'b') + QString(1000, u'a'));
}

} // namespace
