#include "app/core/diario/Desfaz.h"
#include "app/core/diario/ListaRodadas.h"
#include "app/core/execucao/Execucao.h"
#include "app/core/execucao/RelatorioExecucao.h"
#include "app/core/mesclagem/Previa.h"
#include "app/core/textos/Textos.h"
#include "app/core/textos/TextosDiario.h"
#include "app/core/textos/TextosPrevia.h"
#include "tests/support/MotorTeste.h"
#include "tests/support/RecusasDesfazer.h"

#include <QFile>
#include <QMap>
#include <QStringDecoder>

using execucao::CsvExecucao;
using mesclagem::GrupoPrevia;
using mesclagem::Mescla;
using mesclagem::Previa;
using mesclagem::Previsualiza;
using mesclagem::TabelaForaDaLista;
using regras::OpcoesMesclagem;
using regras::ResumoMesclagem;
using textos::CsvPrevia;
using textos::TotaisPrevia;

// Stores shaped like old installations: texts in a legacy encoding, and tables the tool does not list that point at
// products.

namespace {

// Every byte but NUL reads as one character and writes back as itself, the five Windows-1252 leaves undefined too;
// a message of the server mixes its catalog's UTF-8 with the store's bytes.
TEST(CodificacaoDaLoja, Windows1252IdaEVoltaEMensagemMista)
{
    QByteArray todos;
    for (int b = 1; b < 256; ++b)
        todos += char(b);
    const QString lido = dados::DeWindows1252(todos);
    EXPECT_EQ(lido.size(), todos.size());
    EXPECT_EQ(dados::ParaWindows1252(lido), todos);
    const struct {
        char byte;
        char16_t letra;
    } casos[] = {{'\xDA', u'Ú'}, {'\xC7', u'Ç'}, {'\x80', u'€'}, {'\x81', u'\u0081'}, {'\x9D', u'\u009D'}, {'\x93', u'“'}};
    for (const auto& caso : casos) {
        SCOPED_TRACE(int(uchar(caso.byte)));
        EXPECT_EQ(dados::DeWindows1252(QByteArray(1, caso.byte)), QString(QChar(caso.letra)));
        EXPECT_EQ(dados::ParaWindows1252(QString(QChar(caso.letra))), QByteArray(1, caso.byte));
    }
    // A character the code page lacks still goes, as its UTF-8 bytes.
    EXPECT_EQ(dados::ParaWindows1252(u"→"), QByteArray("\xE2\x86\x92"));
    EXPECT_EQ(dados::DeMensagemMista("n\xC3\xA3o achou \xDANICO"), QStringLiteral("não achou ÚNICO"));
}

// The store's texts as SQL writes them for a database in `codificacao`: Latin-1 bytes escaped for a single-byte one.
QString Literal(const QString& texto, const QString& codificacao)
{
    if (codificacao == u"UTF8")
        return u'\'' + texto + u'\'';
    QString escapado = QStringLiteral("E'");
    for (const char b : texto.toLatin1())
        escapado += uchar(b) < 0x80 ? QString(QLatin1Char(b)) : QStringLiteral("\\x%1").arg(uchar(b), 2, 16, QChar(u'0'));
    return escapado + u'\'';
}

bool Utf8Valido(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString texto = utf8(bytes);
    return !utf8.hasError() && !texto.contains(QChar::ReplacementCharacter);
}

const QString Descricao = QStringLiteral("CAMISA ALGODÃO");
const QString Cor = QStringLiteral("AÇO");
const QString Tamanho = QStringLiteral("ÚNICO");
const QString CodbarAcentuado = QStringLiteral("PÃO1");

class LojaCodificada : public MotorTeste {
protected:
    // A database of this test in `codificacao`, with the store's tables and two groups whose texts are accented: one
    // merges, one has a product a trigger refuses to move, with the product's description in the server's words.
    QString criaBanco(const QString& codificacao) const
    {
        const QString banco = nomeBanco() + u'_' + codificacao.toLower();
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop database if exists %1").arg(banco));
        executaNoServidor(
            QStringLiteral("postgres"),
            QStringLiteral("create database %1 encoding '%2' lc_collate 'C' lc_ctype 'C' template template0").arg(banco, codificacao));
        QFile esquema(QStringLiteral(MESCLAR_LOJA_SQL));
        EXPECT_TRUE(esquema.open(QIODevice::ReadOnly));
        executaNoServidor(banco, QString::fromUtf8(esquema.readAll()));
        const auto l = [&](const QString& t) { return Literal(t, codificacao); };
        executaNoServidor(
            banco,
            QStringLiteral(
                "insert into mercador (cod, codbar, codpad, codtam, mer) values"
                " (1, %1, %2, %3, %4), (2, %1, %2, %3, %4), (3, %1, %2, %3, %4), (4, '555', %2, null, %4), (5, '555', %2, null, %5),"
                " (6, '777', null, null, 'X');"
                // Rows without key, named by the hash of their bytes.
                "alter table itevenco drop constraint itevenco_pkey, add column obs text;"
                "insert into itevenco (codmer, qua, obs) values (1, 1, %4), (2, 1, %4), (4, 1, %5);"
                "insert into itepeden (codmer, qua) values (4, 1);"
                "insert into itetabpr (codtabpre, codmer, valven) values (1, 1, 9.5), (1, 3, 9.9);"
                "create function recusa() returns trigger language plpgsql as $$ begin raise exception 'recusado: %',"
                " (select mer from mercador where cod = old.codmer); end $$;"
                "create trigger recusa before update on itepeden for each row execute procedure recusa();")
                .arg(l(CodbarAcentuado), l(Cor), l(Tamanho), l(Descricao), l(Descricao + QStringLiteral(" É"))));
        return banco;
    }

    // Every store table as the database's bytes in hex, rows sorted; a UTF8 store's text is first turned into Latin-1.
    QStringList bytesDaLoja(dados::ConexaoPg& c, bool utf8) const
    {
        QStringList linhas;
        for (const QString& t : TabelasDaLoja()) {
            const dados::Resultado r
                = c.executa(QStringLiteral("select encode(convert_to(t::text, %2), 'hex') as linha from %1 t order by 1")
                                .arg(t, utf8 ? QStringLiteral("'LATIN1'") : QStringLiteral("getdatabaseencoding()")));
            for (int i = 0; i < r.linhas(); ++i)
                linhas << t + u':' + r.texto(i, QStringLiteral("linha"));
        }
        return linhas;
    }

    // The journal's listing and groups, the undo of the accented barcode alone and then of the rest, the check: the
    // store's bytes are back as they were.
    void listaEDesfaz(dados::ConexaoPg& c, const QStringList& antes) const
    {
        const QList<diario::RodadaDiario> rodadas = diario::ListaRodadas(c);
        ASSERT_EQ(rodadas.size(), 1);
        const QList<diario::GrupoDiario> grupos = diario::GruposDaRodada(c, rodadas.first().id);
        ASSERT_EQ(grupos.size(), 1);
        EXPECT_EQ(QStringList({grupos.first().codbar, grupos.first().cor, grupos.first().tamanho}),
                  QStringList({CodbarAcentuado, Cor, Tamanho}));
        const diario::ResultadoDesfazer um = diario::Desfaz(c, rodadas.first().id, CodbarAcentuado);
        EXPECT_EQ(um.desfeitos, 1);
        EXPECT_TRUE(textos::TextoDesfazer(um, false).contains(CodbarAcentuado));
        const diario::ResultadoDesfazer resto = diario::Desfaz(c, rodadas.first().id, {});
        EXPECT_TRUE(resto.recusados.isEmpty());
        EXPECT_EQ(verificacaoSemTempo(resto.verificacao), QStringList{QStringLiteral("verificação: ok")});
        EXPECT_EQ(bytesDaLoja(c, false), antes) << "o desfazimento não devolveu os bytes da loja";
    }

    // A run through the sequence the window and the command line share; `legendas` are the barcodes its observer
    // heard, which the window's caption shows.
    execucao::Desfecho roda(dados::ConexaoPg& c, bool simulacao, QByteArray& log, QStringList* legendas = nullptr) const
    {
        execucao::Pedido pedido;
        pedido.simulacao = simulacao;
        pedido.relatorio = true;
        pedido.programa = QStringLiteral("teste");
        execucao::Execucao execucao(pedido);
        Registro registro;
        execucao::Frente frente;
        frente.observador = &registro;
        const execucao::Desfecho d = execucao.roda(c, frente);
        QFile arquivo(execucao.registro()->caminho());
        EXPECT_TRUE(arquivo.open(QIODevice::ReadOnly));
        log = arquivo.readAll();
        if (legendas)
            *legendas = registro.codbars;
        return d;
    }
};

// Each path that shows the store's text to the technician reads it right in every encoding, and writes UTF-8; the
// store's bytes never change: a run, an undo and a second run leave every table as on the UTF8 twin.
TEST_F(LojaCodificada, CadaCaminhoLeOTextoEGuardaOsBytes)
{
    const QString acentos[] = {Descricao, Cor, Tamanho};
    QMap<QString, QStringList> finais;
    for (const QString& codificacao :
         {QStringLiteral("UTF8"), QStringLiteral("SQL_ASCII"), QStringLiteral("LATIN1"), QStringLiteral("WIN1252")}) {
        SCOPED_TRACE(codificacao.toStdString());
        const QString banco = criaBanco(codificacao);
        auto c = ConectaTeste(servidor(), banco);
        EXPECT_EQ(c->codificacaoServidor(), codificacao);
        const QStringList antes = bytesDaLoja(*c, false);

        // Preview, its text and its CSV.
        const Previa previa = Previsualiza(*c, OpcoesMesclagem{});
        ASSERT_EQ(previa.grupos.size(), 2);
        const GrupoPrevia& g = previa.grupos.last();
        EXPECT_EQ(g.codbar, CodbarAcentuado);
        EXPECT_EQ(QStringList({g.descricao, g.cor, g.tamanho}), QStringList(std::begin(acentos), std::end(acentos)));
        const QByteArray csvPrevia = CsvPrevia(previa);
        EXPECT_TRUE(Utf8Valido(csvPrevia));
        for (const QString& a : acentos)
            EXPECT_TRUE(QString::fromUtf8(csvPrevia).contains(a)) << a.toStdString();

        // Simulation and run: the caption's barcode, the log and the report in UTF-8, with the server's refusal carrying
        // the store's text.
        for (const bool simulacao : {true, false}) {
            SCOPED_TRACE(simulacao ? "simulação" : "execução");
            QByteArray log;
            QStringList legendas;
            const execucao::Desfecho d = roda(*c, simulacao, log, &legendas);
            EXPECT_EQ(legendas.value(2), CodbarAcentuado);
            ASSERT_EQ(d.fim, execucao::Fim::Concluida) << d.falha.toStdString();
            EXPECT_EQ(d.resumo.duplicados, 2);
            EXPECT_EQ(d.resumo.gruposRecusados, 1);
            EXPECT_TRUE(Utf8Valido(log));
            const QString texto = QString::fromUtf8(log);
            EXPECT_TRUE(texto.contains(QStringLiteral("recusado: ") + Descricao)) << texto.toStdString();
            const QByteArray relatorio = CsvExecucao(d.grupos, simulacao);
            EXPECT_TRUE(Utf8Valido(relatorio));
            EXPECT_TRUE(QString::fromUtf8(relatorio).contains(CodbarAcentuado + u';' + Cor + u';' + Tamanho));
            EXPECT_TRUE(QString::fromUtf8(relatorio).contains(Descricao + QStringLiteral(" É")));
        }

        listaEDesfaz(*c, antes);

        QByteArray log;
        EXPECT_EQ(roda(*c, false, log).resumo.duplicados, 2);
        finais.insert(codificacao, bytesDaLoja(*c, codificacao == u"UTF8"));
        c.reset();
        executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop database %1").arg(banco));
    }
    for (auto it = finais.cbegin(); it != finais.cend(); ++it)
        EXPECT_EQ(it.value(), finais.value(QStringLiteral("UTF8"))) << it.key().toStdString();
}

// A product referenced by a table outside the list: a photo table that cascades (with and without a primary key), one
// that sets null, one that restricts, and stock items with a bare codmer.
class LojaComOutrasTabelas : public MotorTeste {
protected:
    void SetUp() override
    {
        MotorTeste::SetUp();
        executa(QStringLiteral(
            "insert into mercador (cod, codbar, mer) values (1, '100', 'a'), (2, '100', 'a'), (3, '100', 'a'), (4, '200', 'b'), (5, '200', "
            "'b');"
            "insert into itevenco (codmer, qua) values (1, 1), (4, 1);"
            "create table merfoto (cod serial primary key, codmer integer not null references mercador (cod) on delete cascade, foto text);"
            "create table merobs (codmer integer references mercador (cod) on delete cascade, obs text);"
            "create table merforn (cod serial primary key, codmer integer references mercador (cod) on delete set null, forn text);"
            "create table merbloq (codmer integer references mercador (cod), motivo text);"
            "create table iteest (codest integer, codmer integer, estatu numeric);"
            "insert into merfoto (codmer, foto) values (1, 'f1'), (1, 'f1b'), (2, 'f2'), (3, 'f3');"
            "insert into merobs (codmer, obs) values (1, 'o'), (1, 'o'), (2, 'p');"
            "insert into merforn (codmer, forn) values (2, 'x');"
            "insert into merbloq (codmer, motivo) values (4, 'bloqueado');"
            "insert into iteest (codest, codmer, estatu) values (1, 1, 5), (1, 2, 3), (2, 2, 1), (1, 3, 2);"));
    }
    QStringList outras() const
    {
        QStringList linhas;
        for (const char* t : {"merfoto", "merobs", "merforn", "merbloq", "iteest"})
            linhas << tabela(QStringLiteral("select '%1', t::text from %1 t order by 2").arg(QLatin1String(t)));
        return linhas;
    }
};

// The preview names each table and what a run would do to it; the run refuses the group a table restricts, with the
// server's reason, and merges the other; the check names the stock rows left on deleted products; the undo puts the
// cascaded and nulled rows back row for row.
TEST_F(LojaComOutrasTabelas, PreviaVerificacaoEDesfazimento)
{
    auto c = conecta();
    const QStringList antes = outras();
    const Previa previa = Previsualiza(*c, OpcoesMesclagem{});
    QStringList achadas;
    for (const TabelaForaDaLista& t : previa.foraDaLista)
        achadas << QStringLiteral("%1 %2 %3").arg(t.tabela).arg(int(t.efeito)).arg(t.linhas);
    using E = regras::TabelaLigada::Efeito;
    EXPECT_EQ(achadas,
              (QStringList{QStringLiteral("merbloq %1 1").arg(int(E::Recusa)), QStringLiteral("merforn %1 1").arg(int(E::Anula)),
                           QStringLiteral("merfoto %1 3").arg(int(E::Apaga)), QStringLiteral("merobs %1 3").arg(int(E::Apaga)),
                           QStringLiteral("iteest %1 3").arg(int(E::Nenhum))}));
    const QString totais = TotaisPrevia(previa);
    EXPECT_TRUE(totais.contains(QStringLiteral("  merfoto: 3 linha(s), que seriam apagadas junto com os duplicados")))
        << totais.toStdString();
    EXPECT_TRUE(totais.contains(QStringLiteral("  merbloq: 1 linha(s), que impedem a exclusão"))) << totais.toStdString();

    Registro registro;
    const ResumoMesclagem resumo = Mescla(*c, OpcoesMesclagem{}, registro);
    EXPECT_EQ(resumo.duplicados, 2);
    EXPECT_EQ(resumo.gruposRecusados, 1);
    ASSERT_EQ(registro.erros.size(), 1);
    EXPECT_TRUE(registro.erros.first().startsWith(QStringLiteral("erro:merbloq 4 (grupo não mesclado: ")))
        << registro.erros.first().toStdString();
    EXPECT_TRUE(registro.erros.first().contains(QStringLiteral("merbloq"))) << registro.erros.first().toStdString();
    EXPECT_EQ(tabela(QStringLiteral("select cod from mercador order by cod")),
              (QStringList{QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")}));
    EXPECT_EQ(tabela(QStringLiteral("select codmer, foto from merfoto order by cod")), QStringList{QStringLiteral("3|f3")});
    EXPECT_EQ(tabela(QStringLiteral("select count(*) from merobs")), QStringList{QStringLiteral("0")});
    EXPECT_EQ(tabela(QStringLiteral("select codmer from merforn")), QStringList{QStringLiteral("~")});
    EXPECT_EQ(
        verificacaoSemTempo(resumo.verificacao),
        (QStringList{QStringLiteral("verificação: encontrou problemas (confira estas tabelas):"),
                     QStringLiteral("  iteest: 3 linhas apontam para produtos apagados (a conferência de estoque refaz o estoque)")}));

    const diario::ResultadoDesfazer desfeito = diario::Desfaz(*c, resumo.rodada, {});
    EXPECT_TRUE(desfeito.recusados.isEmpty()) << textos::TextoDesfazer(desfeito, false).toStdString();
    EXPECT_EQ(outras(), antes);
    EXPECT_EQ(verificacaoSemTempo(desfeito.verificacao), QStringList{QStringLiteral("verificação: ok")});
}

// A journal kept by the tool before the table of cascaded rows gets it the first time this one opens it.
TEST_F(LojaComOutrasTabelas, DiarioAnteriorGanhaATabelaDasCascatas)
{
    auto c = conecta();
    Registro registro;
    Mescla(*c, OpcoesMesclagem{}, registro);
    executa(QStringLiteral("drop table mesclagem.cascata; update mesclagem.versao set versao = 2"));
    const ResumoMesclagem resumo = Mescla(*c, OpcoesMesclagem{}, registro);
    EXPECT_EQ(valor(QStringLiteral("select versao from mesclagem.versao")), QStringLiteral("8"));
    EXPECT_EQ(valor(QStringLiteral("select to_regclass('mesclagem.cascata') is not null")), QStringLiteral("t"));
    EXPECT_TRUE(resumo.verificacao.feita);
}

} // namespace

namespace {

class PreviaDepoisDaMesclagem : public MotorTeste {};

// The preview counts a product without duplicates only where the run would change it: its filter, or the colour or
// size a run disregards. A store merged once has none left to change, but disregarding colours changes those with one.
TEST_F(PreviaDepoisDaMesclagem, ContaSoOQueMudaria)
{
    executa(QStringLiteral("insert into mercador (cod, codbar, codpad, codtam, filtro) values (1, '100', 'AZ', 'P', 1),"
                           " (2, '100', 'AZ', 'P', 1), (3, '200', 'AZ', null, 1), (4, '300', null, null, 0), (5, '400', '', null, 1)"));
    struct Caso {
        const char* nome;
        bool mesclada;
        bool tirarCores;
        qint64 grupos;
        qint64 semDuplicado;
    };
    const Caso casos[] = {
        {"antes: o filtro de 200 e 400", false, false, 1, 2},
        {"depois: nada mais muda", true, false, 0, 0},
        {"depois, sem cores: quem ainda tem cor ou cor nula", true, true, 0, 3},
    };
    auto c = conecta();
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        if (caso.mesclada && valor(QStringLiteral("select count(*) from mercador")) == u"5") {
            Registro registro;
            Mescla(*c, OpcoesMesclagem{}, registro);
        }
        OpcoesMesclagem opcoes;
        opcoes.tirarCores = caso.tirarCores;
        const Previa previa = Previsualiza(*c, opcoes);
        EXPECT_EQ(previa.grupos.size(), caso.grupos);
        EXPECT_EQ(previa.semDuplicado, caso.semDuplicado);
        const QString linha = QStringLiteral("  (produtos sem duplicado que só perdem %1: %2)")
                                  .arg(caso.tirarCores ? QStringLiteral("o filtro e a cor") : QStringLiteral("o filtro"))
                                  .arg(caso.semDuplicado);
        EXPECT_TRUE(TotaisPrevia(previa).split(u'\n').contains(linha)) << TotaisPrevia(previa).toStdString();
    }
}

} // namespace
