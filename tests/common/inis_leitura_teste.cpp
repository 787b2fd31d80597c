/*
 * Checks how TIni reads text, integers, booleans, section lists and the place of a NUL from files
 * with known bytes. Each test writes its content through arquivo(), or names a path that cannot be
 * read, then builds a TIni and compares the answers. Three tests share configIni, whose odd lines
 * feed the lookups and both listings, so a change to it must be carried into all their tables.
 * Single lookups and section walks follow different rules for repeated headers and accented names,
 * and the tables pin down both.
 */
#include "common/Inis.h"
#include "tests/support/Apoio.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace Qt::StringLiterals;

// Windows-1252 bytes, as the suite writes its files when no byte-order mark is present.
const QByteArray configIni = QByteArrayLiteral("x=acima\r\n"
                                               ";comentario=1\r\n"
                                               "[Geral]\r\n"
                                               "server=Srv1\r\n"
                                               "Database = loja\r\n"
                                               " ;nao=comentario\r\n"
                                               "valor=a=b\r\n"
                                               "vazio=\r\n"
                                               "\r\n"
                                               "[a]b]\r\n"
                                               "dup=primeiro\r\n"
                                               "dup=segundo\r\n"
                                               "acento=A\xe7\xe3o\r\n"
                                               "[Se\xe7\xe3o]\r\n"
                                               "Chave=acentuada\r\n"
                                               "[A] \r\n"
                                               "depois=1\r\n"
                                               "[]\r\n"
                                               "semsecao=2\r\n"
                                               "[Geral]\r\n"
                                               "segundo=bloco\r\n");

class LeituraIni : public ::testing::Test {
protected:
    // Overwrites the same config.ini on each call and returns its path. The QFile closes on
    // return, so the bytes are on disk before the caller's TIni opens it. The check is an EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    QString arquivo(const QByteArray& conteudo)
    {
        const QString caminho = pasta.filePath(u"config.ini"_s);
        QFile f(caminho);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(conteudo);
        return caminho;
    }

    QTemporaryDir pasta;
};

TEST_F(LeituraIni, ReadStringFindsFirstMatchIgnoringCase)
{
    struct Caso {
        QString secao, variavel, padrao, caixa;
        // When true, the call asks whether the key exists: a found key answers a fixed text
        // instead of its value, and a missing one still answers the default.
        bool existe;
        QString esperado;
    };
    // Names are not trimmed, so "Database" misses and "Database " finds " loja" with its leading
    // space. The first equals sign splits the line, which makes the value of valor "a=b".
    // Upper-casing touches only a to z, giving "AçãO", and also applies to the default and to the
    // fixed text; the option name itself is compared exactly, so "ecuppercase" converts nothing.
    // The search continues into later blocks: segundo is found in the second [Geral].
    const Caso casos[] = {
        {u""_s, u"x"_s, u"d"_s, u"ecNormal"_s, false, u"acima"_s},
        {u"geral"_s, u"SERVER"_s, u"d"_s, u"ecNormal"_s, false, u"Srv1"_s},
        {u"Geral"_s, u"server"_s, u"d"_s, u"ecLowerCase"_s, false, u"srv1"_s},
        {u"Geral"_s, u"server"_s, u"d"_s, u"ecUpperCase"_s, false, u"SRV1"_s},
        {u"Geral"_s, u"server"_s, u"d"_s, u"ecuppercase"_s, false, u"Srv1"_s},
        {u"Geral"_s, u"acento"_s, u"d"_s, u"ecUpperCase"_s, false, u"AçãO"_s},
        {u"Geral"_s, u"Database"_s, u"d"_s, u"ecNormal"_s, false, u"d"_s},
        {u"Geral"_s, u"Database "_s, u"d"_s, u"ecNormal"_s, false, u" loja"_s},
        {u""_s, u";comentario"_s, u"d"_s, u"ecNormal"_s, false, u"d"_s},
        {u"Geral"_s, u" ;nao"_s, u"d"_s, u"ecNormal"_s, false, u"comentario"_s},
        {u"Geral"_s, u"valor"_s, u"d"_s, u"ecNormal"_s, false, u"a=b"_s},
        {u"Geral"_s, u"valor=a"_s, u"d"_s, u"ecNormal"_s, false, u"d"_s},
        {u"Geral"_s, u"vazio"_s, u"d"_s, u"ecNormal"_s, false, u""_s},
        {u"Geral"_s, u"vazio"_s, u"d"_s, u"ecNormal"_s, true, u"Variável Encontrada"_s},
        {u"Geral"_s, u"vazio"_s, u"d"_s, u"ecUpperCase"_s, true, u"VARIáVEL ENCONTRADA"_s},
        {u"Geral"_s, u"falta"_s, u"d"_s, u"ecNormal"_s, true, u"d"_s},
        {u"Geral"_s, u"falta"_s, u"abc"_s, u"ecUpperCase"_s, false, u"ABC"_s},
        {u"Geral"_s, u"dup"_s, u"d"_s, u"ecNormal"_s, false, u"primeiro"_s},
        {u"SEÇÃO"_s, u"chave"_s, u"d"_s, u"ecNormal"_s, false, u"acentuada"_s},
        {u"seção"_s, u"CHAVE"_s, u"d"_s, u"ecNormal"_s, false, u"acentuada"_s},
        // "[A] " is no header: its lines stay in the section above.
        {u"A"_s, u"depois"_s, u"d"_s, u"ecNormal"_s, false, u"d"_s},
        {u"Seção"_s, u"depois"_s, u"d"_s, u"ecNormal"_s, false, u"1"_s},
        {u""_s, u"semsecao"_s, u"d"_s, u"ecNormal"_s, false, u"2"_s},
        {u"GERAL"_s, u"segundo"_s, u"d"_s, u"ecNormal"_s, false, u"bloco"_s},
    };
    const TIni ini(arquivo(configIni));
    for (const Caso& c : casos) {
        SCOPED_TRACE(QString(c.secao + u'/' + c.variavel + u'/' + c.caixa).toStdString());
        EXPECT_EQ(ini.ReadString(c.secao, c.variavel, c.padrao, c.caixa, c.existe), c.esperado);
    }
}

TEST_F(LeituraIni, ReadIntegerAcceptsDecimalAndHexForms)
{
    struct Caso {
        QString linha;
        // Written as an optional because every integer, 0 included, is a possible result.
        std::optional<qint32> esperado; // nullopt: conversion error
    };
    // A dollar sign, x or 0x starts a hexadecimal number, so $1F is 16 + 15 = 31, and a minus may
    // stand before it. Leading spaces are accepted, but trailing spaces and tabs are not.
    // $80000000 is 2147483648, one above the maximum, and must raise an error rather than wrap to
    // a negative number. An empty value reads as 0, not as the default.
    const Caso casos[] = {
        {u"42"_s, 42},
        {u"-17"_s, -17},
        {u"+5"_s, 5},
        {u"   7"_s, 7},
        {u"$1F"_s, 31},
        {u"x1f"_s, 31},
        {u"X1F"_s, 31},
        {u"0x10"_s, 16},
        {u"0X10"_s, 16},
        {u"-$10"_s, -16},
        {u"007"_s, 7},
        {u"2147483647"_s, 2147483647},
        {u"-2147483648"_s, -2147483647 - 1},
        {u"$7FFFFFFF"_s, 2147483647},
        {u""_s, 0},
        {u"2147483648"_s, std::nullopt},
        {u"-2147483649"_s, std::nullopt},
        {u"99999999999999999999"_s, std::nullopt},
        {u"$80000000"_s, std::nullopt},
        {u"7 "_s, std::nullopt},
        {u"1 2"_s, std::nullopt},
        {u"abc"_s, std::nullopt},
        {u"-"_s, std::nullopt},
        {u"$"_s, std::nullopt},
        {u"0x"_s, std::nullopt},
        {u"- 5"_s, std::nullopt},
        {u"\t5"_s, std::nullopt},
        {u"12g"_s, std::nullopt},
        {u"1.5"_s, std::nullopt},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.linha.toStdString());
        // Each case needs a new object, because the file under the same name has just been
        // replaced.
        TIni ini(arquivo((u"[n]\r\nk="_s + c.linha + u"\r\n"_s).toLatin1()));
        if (c.esperado) {
            // The default of 99 is none of the expected results, so a lookup that missed cannot
            // pass for a conversion.
            EXPECT_EQ(ini.ReadInteger(u"N"_s, u"K"_s, 99), *c.esperado);
            continue;
        }
        try {
            ini.ReadInteger(u"n"_s, u"k"_s, 99);
            // Reached only if the call returned, since the error would have jumped to the handler.
            // An exception of another type is not caught here and fails the test.
            ADD_FAILURE() << "no conversion error";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.mensagem(), u"'"_s + c.linha + u"' is not a valid integer value"_s);
        }
    }
    const TIni ini(arquivo(QByteArrayLiteral("[n]\r\nk=1\r\n")));
    // A missing key and a missing section both give back the default, without a conversion error.
    EXPECT_EQ(ini.ReadInteger(u"n"_s, u"falta"_s, -3), -3);
    EXPECT_EQ(ini.ReadInteger(u"outra"_s, u"k"_s, 8), 8);
}

TEST_F(LeituraIni, ReadBoolIsTrueOnlyForOne)
{
    // Only the exact text "1" is true. The value " 1" is false here although ReadInteger would
    // skip the space, and "11" is false as well.
    const TIni ini(arquivo(QByteArrayLiteral("[b]\r\num=1\r\nzero=0\r\nverdade=true\r\nespaco= 1\r\nvazio=\r\ndois=11\r\n")));
    const struct {
        QString chave;
        // The cases that expect false from an existing key pass true as the default, so an answer
        // taken from the default would show. Only falta, which is not in the file, returns it.
        bool padrao, esperado;
    } casos[] = {
        {u"UM"_s, false, true},    {u"zero"_s, true, false}, {u"verdade"_s, true, false}, {u"espaco"_s, true, false},
        {u"vazio"_s, true, false}, {u"dois"_s, true, false}, {u"falta"_s, true, true},    {u"falta"_s, false, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.chave.toStdString());
        EXPECT_EQ(ini.ReadBool(u"B"_s, c.chave, c.padrao), c.esperado);
    }
}

TEST_F(LeituraIni, ReadSectionListsTheFirstBlockOnly)
{
    struct Caso {
        QString secao;
        bool valores;
        QString caixa;
        QStringList esperado;
    };
    // With values, lines that have no equals sign are listed too, such as "[a]b]"; with keys only
    // they are left out, and blank lines are skipped either way. The second [Geral] is not reached
    // because other headers stand between. The empty name lists the [] block but not x=acima above
    // the first header, although ReadString finds that key under the same name.
    const Caso casos[] = {
        {u"GERAL"_s,
         true,
         u"ecNormal"_s,
         {u"server=Srv1"_s, u"Database = loja"_s, u" ;nao=comentario"_s, u"valor=a=b"_s, u"vazio="_s, u"[a]b]"_s, u"dup=primeiro"_s,
          u"dup=segundo"_s, u"acento=Ação"_s}},
        {u"Geral"_s,
         false,
         u"ecNormal"_s,
         {u"server"_s, u"Database "_s, u" ;nao"_s, u"valor"_s, u"vazio"_s, u"dup"_s, u"dup"_s, u"acento"_s}},
        {u"geral"_s,
         false,
         u"ecUpperCase"_s,
         {u"SERVER"_s, u"DATABASE "_s, u" ;NAO"_s, u"VALOR"_s, u"VAZIO"_s, u"DUP"_s, u"DUP"_s, u"ACENTO"_s}},
        {u"Seção"_s, true, u"ecNormal"_s, {u"Chave=acentuada"_s, u"[A] "_s, u"depois=1"_s}},
        // The walk compares only a to z without regard to case: Ç against ç ends it at once.
        {u"SEÇÃO"_s, true, u"ecNormal"_s, {}},
        {u"sEçãO"_s, true, u"ecNormal"_s, {u"Chave=acentuada"_s, u"[A] "_s, u"depois=1"_s}},
        {u""_s, true, u"ecNormal"_s, {u"semsecao=2"_s}},
        {u"falta"_s, true, u"ecNormal"_s, {}},
    };
    const TIni ini(arquivo(configIni));
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.secao.toStdString());
        // The earlier entry must be gone afterwards, even for a section that is missing: the list
        // is replaced, not extended.
        QStringList lista{u"antes"_s};
        ini.ReadSection(c.secao, lista, c.valores, c.caixa);
        EXPECT_EQ(lista, c.esperado);
    }
}

TEST_F(LeituraIni, ReadSectionGoesOnIntoASecondHeaderThatFollowsDirectly)
{
    const TIni ini(arquivo(QByteArrayLiteral("[S]\r\na=1\r\n[S]\r\nb=2\r\n[T]\r\nc=3\r\n")));
    QStringList lista;
    ini.ReadSection(u"s"_s, lista, true);
    // With no other header between the two blocks the walk does not stop, and the repeated header
    // appears as an entry with an empty value. [T] ends it, so c=3 is absent.
    EXPECT_EQ(lista, (QStringList{u"a=1"_s, u"[S]="_s, u"b=2"_s}));
    ini.ReadSection(u"S"_s, lista, false);
    EXPECT_EQ(lista, (QStringList{u"a"_s, u"[S]"_s, u"b"_s}));
}

TEST_F(LeituraIni, ReadSectionsNamesEveryHeaderAsSpelled)
{
    const TIni ini(arquivo(configIni));
    QStringList lista{u"antes"_s};
    ini.ReadSections(lista);
    // Repeated names stay in file order and [] gives an empty name. "[A] " and "[a]b]" are missing
    // because neither counts as a header.
    EXPECT_EQ(lista, (QStringList{u"Geral"_s, u"Seção"_s, u""_s, u"Geral"_s}));
}

TEST_F(LeituraIni, SectionNameWithDollarIsReadAndListedWhole)
{
    const TIni ini(arquivo(QByteArrayLiteral("[a$b]\r\nk=1\r\n[c]\r\n")));
    // The dollar sign is part of the name and must not cut it at "a", while letter case is still
    // ignored.
    EXPECT_EQ(ini.ReadString(u"A$B"_s, u"k"_s, u"d"_s), u"1"_s);
    QStringList lista;
    ini.ReadSections(lista);
    EXPECT_EQ(lista, (QStringList{u"a$b"_s, u"c"_s}));
    ini.ReadSection(u"a$b"_s, lista, true);
    EXPECT_EQ(lista, QStringList{u"k=1"_s});
}

TEST_F(LeituraIni, MissingEmptyAndUnreadableFilesReadAsEmpty)
{
    // Opening for writing creates the file, and the temporary object closes it at the end of the
    // statement, leaving zero bytes.
    QFile(pasta.filePath(u"vazio.ini"_s)).open(QIODevice::WriteOnly);
    QDir(pasta.path()).mkdir(u"pasta.ini"_s);
    // The folder below exists but cannot be read, so its load is retried; without a wait those
    // attempts take next to no time.
    TIni::defineEsperaEntreTentativas(0);
    for (const QString& nome : {u"falta.ini"_s, u"vazio.ini"_s, u"pasta.ini"_s, QString()}) {
        SCOPED_TRACE(nome.toStdString());
        // The empty name is passed as it is, since joining it to the folder would give the
        // folder's own path.
        const TIni ini(nome.isEmpty() ? nome : pasta.filePath(nome));
        EXPECT_EQ(ini.ReadString(u""_s, u""_s, u"d"_s), u"d"_s);
        EXPECT_EQ(ini.ReadInteger(u"a"_s, u"b"_s, 5), 5);
        QStringList lista{u"antes"_s};
        ini.ReadSections(lista);
        EXPECT_TRUE(lista.isEmpty());
        ini.ReadSection(u""_s, lista, true);
        EXPECT_TRUE(lista.isEmpty());
    }
    // This fixture has no TearDown to restore the static wait, so the test does it for the ones
    // that follow.
    TIni::defineEsperaEntreTentativas(100);
}

TEST_F(LeituraIni, LongFilesAndLinesAreReadWhole)
{
    QByteArray conteudo = QByteArrayLiteral("[L]\r\nlonga=") + QByteArray(1500, 'v') + QByteArrayLiteral("\r\n");
    // The 70000 keys go past 65535, the most a 16-bit count could hold, and the last one is read
    // back below.
    for (int i = 0; i < 70000; ++i)
        conteudo += "k" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\r\n";
    const TIni ini(arquivo(conteudo));
    EXPECT_EQ(ini.ReadString(u"L"_s, u"longa"_s, u""_s), QString(1500, u'v'));
    EXPECT_EQ(ini.ReadInteger(u"L"_s, u"k69999"_s, -1), 69999);
    QStringList lista;
    ini.ReadSection(u"L"_s, lista, true);
    ASSERT_EQ(lista.size(), 70001);
    // A listed line is cut to 1000 characters: "longa=" takes 6, which leaves 994 of the 1500.
    // ReadString has no such limit and returned the whole value above. The count of 70001 is the
    // numbered keys plus this line.
    EXPECT_EQ(lista.first(), u"longa="_s + QString(1000 - 6, u'v'));
}

// The bytes of a literal, NULs included.
template <size_t N>
QByteArray Bytes(const char (&texto)[N])
{
    // N includes the terminator that the language adds to a literal, hence the minus one. Without
    // an explicit length, QByteArray would stop at the first NUL.
    return QByteArray(texto, qsizetype(N - 1));
}

// A NUL ends what is read of the file, as the suite's other programs read it; the object says on which line, and which
// values that may have cut short, so that a caller never takes half a value for the whole.
TEST_F(LeituraIni, ANulCutsTheFileAndSaysWhereAndWhatItMayHaveCut)
{
    // Writes the mark FF FE and then the low byte of each character first. Plain letters get a
    // zero high byte, which must not be taken for a NUL character.
    const auto utf16le = [](const QString& texto) {
        QByteArray dados("\xFF\xFE");
        for (const QChar c : texto)
            dados += char(c.unicode() & 0xFF), dados += char(c.unicode() >> 8);
        return dados;
    };
    struct Valor {
        QString chave, lido;
        // True when the value's own line was cut or when the key was not found before the NUL,
        // since it may stand in the part that was not read. A value whose line had ended before
        // the NUL is whole.
        bool cortado;
    };
    const struct {
        const char* nome;
        QByteArray conteudo;
        // Counted from 1, with 0 for no NUL. Comment lines count, and so do lines ended by a bare
        // carriage return. Three complete lines followed by NULs give 4.
        int linha;
        QList<Valor> valores; // of section geral
    } casos[] = {
        {"without a NUL",
         "[geral]\r\nserver=srv\r\nDatabase=loja\r\n",
         0,
         {{u"Database"_s, u"loja"_s, false}, {u"falta"_s, u"d"_s, false}}},
        {"in a value",
         Bytes("[geral]\r\nserver=srv\r\nDatabase=lo\0ja\r\nfim=1\r\n"),
         3,
         {{u"server"_s, u"srv"_s, false}, {u"database"_s, u"lo"_s, true}, {u"fim"_s, u"d"_s, true}}},
        {"in a key",
         Bytes("[geral]\r\nserv\0er=srv\r\nDatabase=loja\r\n"),
         2,
         {{u"server"_s, u"d"_s, true}, {u"Database"_s, u"d"_s, true}}},
        {"after the last line",
         Bytes("[geral]\r\nserver=srv\r\nDatabase=loja\r\n\0\0\0"),
         4,
         {{u"Database"_s, u"loja"_s, false}, {u"falta"_s, u"d"_s, true}}},
        {"in a comment", Bytes("[geral]\n;nota\0\nDatabase=loja\n"), 2, {{u"Database"_s, u"d"_s, true}}},
        {"first of the file", Bytes("\0[geral]\r\nDatabase=loja\r\n"), 1, {{u"Database"_s, u"d"_s, true}}},
        {"after a bare carriage return", Bytes("[geral]\rserver=srv\rDatabase=lo\0ja"), 3, {{u"Database"_s, u"lo"_s, true}}},
        {"a NUL character of a UTF-16 file",
         utf16le(u"[geral]\r\nserver=srv\r\nDatabase=lo"_s) + Bytes("\0\0") + utf16le(u"ja\r\n"_s).mid(2),
         3,
         {{u"server"_s, u"srv"_s, false}, {u"Database"_s, u"lo"_s, true}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const TIni ini(arquivo(c.conteudo));
        EXPECT_EQ(ini.LinhaDoNulo(), c.linha);
        for (const Valor& v : c.valores) {
            SCOPED_TRACE(v.chave.toStdString());
            EXPECT_EQ(ini.ReadString(u"geral"_s, v.chave, u"d"_s), v.lido);
            // The two answers belong together: "lo" comes back as an ordinary value, and only this
            // call tells that it may be half of one.
            EXPECT_EQ(ini.Cortado(u"geral"_s, v.chave), v.cortado);
        }
    }
}

} // namespace
