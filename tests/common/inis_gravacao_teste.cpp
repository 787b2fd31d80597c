/*
 * Checks what TIni leaves on disk after a change: where a line lands, which bytes are written and
 * when the file is not touched at all. Several tests go through aplica(), which puts known bytes
 * in a temporary file, lets an operation act on a TIni and answers what its destructor saved.
 * Because saving happens at destruction, tests that build a TIni themselves close its scope before
 * they look at the file. The last tests make saving or loading fail; those on loading also change
 * the wait between attempts, a static setting that outlives each object.
 */
#include "common/Inis.h"
#include "tests/support/Apoio.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

// GoogleTest finds this by argument-dependent lookup, so it must stay in the global namespace,
// where QByteArray lives. Percent-encoding makes line ends and accents visible in a failure
// message: CR LF prints as %0D%0A, while the excluded characters keep INI lines readable.
inline void PrintTo(const QByteArray& dados, std::ostream* saida)
{
    *saida << '"' << QString::fromLatin1(dados.toPercentEncoding(" =[]$;")).toStdString() << '"';
}

namespace {

using namespace Qt::StringLiterals;

using Operacao = std::function<void(TIni&)>;

class GravacaoIni : public ::testing::Test {
protected:
    void SetUp() override { caminho = pasta.filePath(u"teste.ini"_s); }
    // The wait is static, so a value set by one test would leak into the next ones without this
    // reset.
    void TearDown() override { TIni::defineEsperaEntreTentativas(100); }

    void escreve(const QByteArray& conteudo) const
    {
        // WriteOnly truncates, so each case of a loop starts from its own bytes alone. The ASSERT
        // below leaves only this helper, not the test that called it.
        QFile f(caminho);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(conteudo);
    }

    QByteArray conteudo() const
    {
        QFile f(caminho);
        // The marker text keeps a missing file apart from an empty one in a comparison.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArrayLiteral("<sem arquivo>");
    }

    // Loads the file, applies the operation and destroys the object, which saves; answers the file's bytes.
    QByteArray aplica(const QByteArray& antes, const Operacao& operacao)
    {
        escreve(antes);
        {
            // The inner scope matters: the destructor must have saved before conteudo() reads the
            // file.
            TIni ini(caminho);
            operacao(ini);
        }
        return conteudo();
    }

    QTemporaryDir pasta;
    QString caminho;
};

TEST_F(GravacaoIni, WritesLandWhereTheFileExpectsThem)
{
    struct Caso {
        const char* nome;
        QByteArray antes;
        Operacao operacao;
        QByteArray depois;
    };
    const QByteArray duas = QByteArrayLiteral("[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n");
    // New keys go to the end of the section's block, after its trailing blank line, and a missing
    // section goes to the end of the file. An empty value has two meanings: it deletes a key that
    // exists, but adds "n=" when the key is missing. Every save also turns line ends into CR LF
    // and drops comment lines, as the ";nota" case shows.
    const Caso casos[] = {
        {"new key goes after the section's last line, blank included", duas, [](TIni& i) { i.WriteString(u"a"_s, u"NOVO"_s, u"x"_s); },
         "[A]\r\na=1\r\n\r\nNOVO=x\r\n[B]\r\nb=2\r\n"},
        {"new key in the last section", duas, [](TIni& i) { i.WriteString(u"B"_s, u"c"_s, u"3"_s); },
         "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\nc=3\r\n"},
        {"new key in a last section without lines", "[A]\r\na=1\r\n[C]\r\n", [](TIni& i) { i.WriteString(u"C"_s, u"k"_s, u"v"_s); },
         "[A]\r\na=1\r\n[C]\r\nk=v\r\n"},
        {"missing section is appended with its key", duas, [](TIni& i) { i.WriteString(u"Z"_s, u"k"_s, u"v"_s); },
         "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n[Z]\r\nk=v\r\n"},
        {"key above the first header", "x=1\n[A]\n", [](TIni& i) { i.WriteString(u""_s, u"x"_s, u"2"_s); }, "x=2\r\n[A]\r\n"},
        {"existing key is rewritten in place as the caller spells it", duas, [](TIni& i) { i.WriteString(u"a"_s, u"A"_s, u"9"_s); },
         "[A]\r\nA=9\r\n\r\n[B]\r\nb=2\r\n"},
        {"accented names match without regard to case", "[Se\xe7\xe3o]\r\nChave=1\r\n",
         [](TIni& i) { i.WriteString(u"SEÇÃO"_s, u"CHAVE"_s, u"2"_s); }, "[Se\xe7\xe3o]\r\nCHAVE=2\r\n"},
        {"empty value deletes an existing key", duas, [](TIni& i) { i.WriteString(u"A"_s, u"a"_s, u""_s); }, "[A]\r\n\r\n[B]\r\nb=2\r\n"},
        {"empty value adds a missing key", duas, [](TIni& i) { i.WriteString(u"B"_s, u"n"_s, u""_s); },
         "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\nn=\r\n"},
        {"repeated key: the first is changed", "[A]\r\nk=1\r\nk=2\r\n", [](TIni& i) { i.WriteString(u"A"_s, u"k"_s, u"3"_s); },
         "[A]\r\nk=3\r\nk=2\r\n"},
        {"integers and booleans", duas,
         [](TIni& i) {
             // The minimum is spelled as a subtraction because 2147483648 does not fit an int
             // literal. The two booleans that follow are new keys, so they land after the blank
             // line in the order they were written.
             i.WriteInteger(u"A"_s, u"a"_s, -2147483647 - 1);
             i.WriteBool(u"A"_s, u"v"_s, true);
             i.WriteBool(u"A"_s, u"f"_s, false);
         },
         "[A]\r\na=-2147483648\r\n\r\nv=1\r\nf=0\r\n[B]\r\nb=2\r\n"},
        {"a change that changes nothing still saves", "[A]\n;nota\na=1", [](TIni& i) { i.WriteString(u"A"_s, u"a"_s, u"1"_s); },
         "[A]\r\na=1\r\n"},
        {"a section name with a $ is written back as it was read", "[a$b]\r\nk=1\r\n[c]\r\n",
         [](TIni& i) { i.WriteString(u"c"_s, u"x"_s, u"1"_s); }, "[a$b]\r\nk=1\r\n[c]\r\nx=1\r\n"},
        {"an ordinary line shaped like a header entry stays as it was", "[A]\r\n[b]=\r\n",
         [](TIni& i) { i.WriteString(u"A"_s, u"k"_s, u"1"_s); }, "[A]\r\nk=1\r\n[b]=\r\n"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(aplica(c.antes, c.operacao), c.depois);
    }
}

TEST_F(GravacaoIni, EraseAndRenameMatchLetterCaseExactly)
{
    struct Caso {
        const char* nome;
        Operacao operacao;
        QByteArray depois;
    };
    // Built to catch loose matching: A has two blocks, AB shares its first letter, and a value is
    // also "A". The empty name covers both x=0 above the first header and the [] block, so erasing
    // it removes both. The LF endings come back as CR LF even where no name matched, so these
    // calls save regardless.
    const QByteArray antes = QByteArrayLiteral("x=0\n[A]\na=A\n[AB]\nb=1\n[]\ny=1\n[A]\nc=1\n");
    const Caso casos[] = {
        {"erase takes every block of the section", [](TIni& i) { i.EraseSection(u"A"_s); }, "x=0\r\n[AB]\r\nb=1\r\n[]\r\ny=1\r\n"},
        {"erase in other letter case changes nothing", [](TIni& i) { i.EraseSection(u"a"_s); },
         "x=0\r\n[A]\r\na=A\r\n[AB]\r\nb=1\r\n[]\r\ny=1\r\n[A]\r\nc=1\r\n"},
        {"erase of the empty name", [](TIni& i) { i.EraseSection(u""_s); }, "[A]\r\na=A\r\n[AB]\r\nb=1\r\n[A]\r\nc=1\r\n"},
        {"rename changes headers and prefixes, not values", [](TIni& i) { i.RenameSection(u"A"_s, u"Novo"_s); },
         "x=0\r\n[Novo]\r\na=A\r\n[AB]\r\nb=1\r\n[]\r\ny=1\r\n[Novo]\r\nc=1\r\n"},
        {"rename in other letter case changes nothing", [](TIni& i) { i.RenameSection(u"a"_s, u"Novo"_s); },
         "x=0\r\n[A]\r\na=A\r\n[AB]\r\nb=1\r\n[]\r\ny=1\r\n[A]\r\nc=1\r\n"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(aplica(antes, c.operacao), c.depois);
    }
}

TEST_F(GravacaoIni, RenamedSectionIsFoundUnderItsNewName)
{
    escreve(QByteArrayLiteral("[A]\r\nk=1\r\n"));
    TIni ini(caminho);
    ini.RenameSection(u"A"_s, u"B"_s);
    // The rename has to reach the loaded entries at once, since nothing has been saved yet. Lookup
    // by the new name ignores letter case, unlike the rename itself.
    EXPECT_EQ(ini.ReadString(u"b"_s, u"k"_s, u"d"_s), u"1"_s);
    EXPECT_EQ(ini.ReadString(u"A"_s, u"k"_s, u"d"_s), u"d"_s);
    QStringList secoes;
    ini.ReadSections(secoes);
    EXPECT_EQ(secoes, QStringList{u"B"_s});
}

TEST_F(GravacaoIni, FileIsLeftAloneWithoutAChangeOrWithNothingLeft)
{
    struct Caso {
        const char* nome;
        Operacao operacao;
    };
    // When no entry remains, the file keeps its old content instead of being emptied. The third
    // case gets there in two steps: deleting the key leaves only the header, and erasing the
    // section removes that too.
    const Caso casos[] = {
        {"reads only",
         [](TIni& i) {
             QStringList l;
             i.ReadSection(u"A"_s, l, true);
             i.ReadString(u"A"_s, u"a"_s, u""_s);
         }},
        {"every entry erased", [](TIni& i) { i.EraseSection(u"A"_s); }},
        {"the only key deleted, then the section",
         [](TIni& i) {
             i.WriteString(u"A"_s, u"a"_s, u""_s);
             i.EraseSection(u"A"_s);
         }},
    };
    // LF endings and a comment: any rewrite would show.
    const QByteArray antes = QByteArrayLiteral(";nota\n[A]\na=1\n");
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(aplica(antes, c.operacao), antes);
    }
}

TEST_F(GravacaoIni, LinesAreSplitAtAnyBreakAndWrittenWithCrLf)
{
    // CR LF counts as one break, but LF CR as two, so "a=1\n\r" gains a blank line. The explicit
    // length of 17 keeps the bytes after the NUL in the input; the result ends at b=2 because
    // loading stops there.
    const struct {
        QByteArray antes, depois;
    } casos[] = {
        {"a=1\rb=2\n\nc=3\r\n", "a=1\r\nb=2\r\n\r\nc=3\r\n"},
        {"a=1", "a=1\r\n"},
        {"a=1\r\n\r\n", "a=1\r\n\r\n"},
        {"a=1\n\r", "a=1\r\n\r\n"},
        {"a=1\r\r\n", "a=1\r\n\r\n"},
        {QByteArray("a=1\r\nb=2\0c=3\r\nd=4", 17), "a=1\r\nb=2\r\n"},
        {"a=1\r\n;c=1\r\nb=2", "a=1\r\nb=2\r\n"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.antes.toStdString());
        // The value written equals the one already there, so any difference in the bytes comes
        // from splitting and rejoining lines.
        EXPECT_EQ(aplica(c.antes, [](TIni& i) { i.WriteString(u""_s, u"a"_s, u"1"_s); }), c.depois);
    }
}

// The expected bytes are spelled out by hand, apart from the converters under test.
QByteArray utf16(const QString& texto, bool bigEndian)
{
    QByteArray dados;
    for (const QChar c : texto) {
        const char alto = char(c.unicode() >> 8);
        const char baixo = char(c.unicode() & 0xFF);
        // The length of 1 is needed because the high byte is zero for plain letters. For ç
        // (U+00E7) this gives 00 E7 in big-endian order and E7 00 in little-endian order.
        dados += bigEndian ? QByteArray{&alto, 1} + QByteArray{&baixo, 1} : QByteArray{&baixo, 1} + QByteArray{&alto, 1};
    }
    return dados;
}

TEST_F(GravacaoIni, FileIsWrittenBackInTheEncodingItWasReadIn)
{
    // The euro sign and U+0081 test the edges of Windows-1252: they must come back as bytes 80 and
    // 81.
    const QString antes = u"[Seção]\r\nchave=Ação € \u0081\r\n"_s;
    const QString depois = antes + u"nova=ç\r\n"_s;
    const QString valor = u"Ação € \u0081"_s;
    // In the last case the bytes C3 A7 are read as two characters, so "Seção" does not match the
    // existing header and a second section is appended in Windows-1252.
    const struct {
        const char* nome;
        QByteArray antes, depois;
        QString secao, valor;
    } casos[] = {
        {"windows-1252", "[Se\xe7\xe3o]\r\nchave=A\xe7\xe3o \x80 \x81\r\n", "[Se\xe7\xe3o]\r\nchave=A\xe7\xe3o \x80 \x81\r\nnova=\xe7\r\n",
         u"SEÇÃO"_s, valor},
        {"utf-8", "\xEF\xBB\xBF" + antes.toUtf8(), "\xEF\xBB\xBF" + depois.toUtf8(), u"SEÇÃO"_s, valor},
        {"utf-16 le", "\xFF\xFE" + utf16(antes, false), "\xFF\xFE" + utf16(depois, false), u"SEÇÃO"_s, valor},
        {"utf-16 be", "\xFE\xFF" + utf16(antes, true), "\xFE\xFF" + utf16(depois, true), u"SEÇÃO"_s, valor},
        {"utf-8 without a mark is windows-1252", "[Se\xc3\xa7\xc3\xa3o]\r\nchave=\xc3\xa7\r\n",
         "[Se\xc3\xa7\xc3\xa3o]\r\nchave=\xc3\xa7\r\n[Se\xe7\xe3o]\r\nnova=\xe7\r\n", u"SeÃ§Ã£o"_s, u"Ã§"_s},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        escreve(c.antes);
        {
            TIni ini(caminho);
            EXPECT_EQ(ini.ReadString(c.secao, u"chave"_s, u"d"_s), c.valor);
            ini.WriteString(u"Seção"_s, u"nova"_s, u"ç"_s);
        }
        EXPECT_EQ(conteudo(), c.depois);
    }
}

TEST_F(GravacaoIni, NewFileIsWrittenInWindows1252WithoutMark)
{
    {
        TIni ini(caminho);
        // The Chinese character has no Windows-1252 byte and is saved as a question mark.
        ini.WriteString(u"Geral"_s, u"nome"_s, u"Ação 中"_s);
    }
    EXPECT_EQ(conteudo(), QByteArrayLiteral("[Geral]\r\nnome=A\xe7\xe3o ?\r\n"));
}

TEST_F(GravacaoIni, FailedWriteIsSwallowed)
{
    // The parent folder does not exist, so the file cannot be created; destroying the object must
    // still end quietly.
    const QString semPasta = pasta.filePath(u"falta/teste.ini"_s);
    {
        TIni ini(semPasta);
        ini.WriteString(u"A"_s, u"k"_s, u"v"_s);
    }
    EXPECT_FALSE(QFile::exists(semPasta));
}

TEST_F(GravacaoIni, LoadIsRetriedOnlyForAPathThatExists)
{
    // Waits long enough that a retried load (100 x 20 ms) cannot be mistaken for a slow machine.
    TIni::defineEsperaEntreTentativas(20);
    QElapsedTimer relogio;
    relogio.start();
    {
        const TIni falta(pasta.filePath(u"falta.ini"_s));
    }
    EXPECT_LT(relogio.elapsed(), 1000);

    // A folder with the file's name exists but cannot be read as a file, which makes every attempt
    // fail.
    ASSERT_TRUE(QDir(pasta.path()).mkdir(u"pasta.ini"_s));
    relogio.restart();
    {
        const TIni ilegivel(pasta.filePath(u"pasta.ini"_s));
    }
    // All attempts are used up: 100 waits of 20 ms make at least 2000 ms, against the limit of
    // 1000 ms for a missing path.
    EXPECT_GE(relogio.elapsed(), 100 * 20);
}

TEST_F(GravacaoIni, RetryReadsAFileThatBecomesReadable)
{
    TIni::defineEsperaEntreTentativas(20);
    ASSERT_TRUE(QDir(pasta.path()).mkdir(u"teste.ini"_s));
    // Stands for another program that holds the file for a moment.
    // The new file appears whole (written aside, then renamed), so no attempt can catch it half written.
    const QString pronto = caminho + u".novo"_s;
    {
        QFile f(pronto);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArrayLiteral("[A]\r\nk=lido\r\n"));
    }
    // The 100 ms delay lets the constructor below meet the folder first, after which about 1900 ms
    // of attempts remain. The folder goes before the rename because QFile::rename does not
    // overwrite an existing path.
    std::thread outro([this, pronto] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QDir(caminho).removeRecursively();
        QFile::rename(pronto, caminho);
    });
    const TIni ini(caminho);
    // Joining comes before the check because destroying a thread that is still joinable ends the
    // program.
    outro.join();
    EXPECT_EQ(ini.ReadString(u"A"_s, u"k"_s, u"d"_s), u"lido"_s);
}

TEST_F(GravacaoIni, ObjectThatCouldNotLoadNeverWritesBack)
{
    // No wait is needed here: every attempt should fail, and the zero keeps the test fast.
    TIni::defineEsperaEntreTentativas(0);
    ASSERT_TRUE(QDir(pasta.path()).mkdir(u"teste.ini"_s));
    {
        TIni ini(caminho);
        // The file readable again by the time the object saves: it must not be replaced by this one key.
        QDir(caminho).removeRecursively();
        escreve(QByteArrayLiteral("[A]\r\nk=antigo\r\n"));
        // This leaves a change pending in an object whose load failed, so only that failure can
        // hold back the save.
        ini.WriteString(u"A"_s, u"k"_s, u"novo"_s);
    }
    EXPECT_EQ(conteudo(), QByteArrayLiteral("[A]\r\nk=antigo\r\n"));
}

} // namespace
