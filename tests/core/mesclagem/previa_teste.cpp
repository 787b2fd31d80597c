#include "app/core/mesclagem/Previa.h"
#include "app/core/textos/Csv.h"
#include "app/core/textos/TextosPrevia.h"
#include "tests/support/LojaAleatoria.h"
#include "tests/support/LojaGenericos.h"
#include "tests/support/MotorTeste.h"

#include <QElapsedTimer>
#include <QMap>

#include <iostream>

using mesclagem::DigitoErradoPrevia;
using mesclagem::EquivalentePrevia;
using mesclagem::GenericoPrevia;
using mesclagem::GrupoPrevia;
using mesclagem::Mescla;
using mesclagem::Previa;
using mesclagem::PreviaInterrompida;
using mesclagem::Previsualiza;
using regras::OpcoesMesclagem;
using regras::ResumoMesclagem;
using textos::CampoCsv;
using textos::CsvPrevia;
using textos::SituacaoGenerico;
using textos::TextoPrevia;
using textos::TotaisPrevia;

namespace {

// The descriptions a CSV or a terminal table trips over.
const QStringList DescricoesDificeis
    = {QStringLiteral("Café; moído 500g"), QStringLiteral("Tênis \"Run\" 42"), QStringLiteral("Linha um\nlinha dois"),
       QStringLiteral("Janela\r\nCRLF"), QStringLiteral("\"inteira entre aspas\"")};

// Splits CSV as a spreadsheet would: ';' between fields, quoted fields with doubled quotes, CRLF between records.
QList<QStringList> leCsv(const QString& texto)
{
    QList<QStringList> registros;
    QStringList campos;
    QString campo;
    bool aspas = false;
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const QChar ch = texto[i];
        if (aspas) {
            if (ch == u'"' && i + 1 < texto.size() && texto[i + 1] == u'"') {
                campo += u'"';
                ++i;
            } else if (ch == u'"') {
                aspas = false;
            } else {
                campo += ch;
            }
        } else if (ch == u'"') {
            aspas = true;
        } else if (ch == u';') {
            campos << campo;
            campo.clear();
        } else if (ch == u'\r' && i + 1 < texto.size() && texto[i + 1] == u'\n') {
            campos << campo;
            registros << campos;
            campos.clear();
            campo.clear();
            ++i;
        } else {
            campo += ch;
        }
    }
    EXPECT_FALSE(aspas) << "aspas sem fechar";
    EXPECT_TRUE(campo.isEmpty() && campos.isEmpty()) << "o último registro não termina em CRLF";
    return registros;
}

struct Caso {
    const char* nome;
    quint32 semente;
    bool cores = false;
    bool tamanhos = false;
    bool semItedev = false; // an item table the store lacks: the run's erro: lines are foreseen
    bool umCodbar = false; // the barcode box names one barcode with duplicates
    bool soParecidos = false; // groups whose descriptions disagree are refused
    bool equivalentes = false; // barcodes that are one GTIN written differently join, the store given some
};

const Caso casos[] = {
    {"CoresETamanhos", 31},
    {"SemCores", 32, true},
    {"SemTamanhos", 33, false, true},
    {"SemNada", 34, true, true},
    {"TabelaAusente", 35, false, false, true},
    {"UmCodigoDeBarras", 36, false, true, false, true},
    {"SoParecidos", 37, false, false, false, false, true},
    {"SoParecidosTabelaAusente", 38, true, false, true, false, true},
    {"CodigosEquivalentes", 39, false, false, false, false, false, true},
    {"CodigosEquivalentesSoParecidosSemCores", 40, true, false, false, false, true, true},
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.nome; }

class PreviaIgualExecucao : public MotorTeste, public ::testing::WithParamInterface<Caso> {};

// Preview a seeded store, then run it: what the run did is what the preview said, group by group.
TEST_P(PreviaIgualExecucao, GruposSobreviventesDuplicadosEContagens)
{
    const Caso& caso = GetParam();
    executa(geraLoja(caso.semente));
    executa(QStringLiteral("update mercador set mer = 'Produto ' || cod"));
    for (qsizetype i = 0; i < DescricoesDificeis.size(); ++i)
        executa(QStringLiteral("update mercador set mer = $$%1$$ where cod = (select cod from mercador m where codbar <> '' and exists"
                               " (select 1 from mercador o where o.codbar = m.codbar and o.cod <> m.cod) order by cod offset %2 limit 1)")
                    .arg(DescricoesDificeis[i])
                    .arg(i * 5));
    if (caso.semItedev)
        executa(QStringLiteral("drop table itedev"));
    if (caso.equivalentes)
        executa(QStringLiteral(
            "insert into mercador (cod, codbar, codpad, codtam, filtro, mer) select 4000000 + n, (array['7891001001379',"
            " '07891001001379', ' 7891001001379', '96385074', '0000096385074', '7891001001370', '07891001001370'])[n % 7 + 1],"
            " case when n % 3 = 0 then 'A' end, null, 1, 'Arroz ' || (n % 2) from generate_series(1, 21) n;"
            "insert into itepedsa (codmer, qua) select cod, 1 from mercador where cod >= 4000000;"
            "insert into mercodbar (codbar, codmer) values ('7891001001379', 4000007)"));

    OpcoesMesclagem opcoes;
    opcoes.tirarCores = caso.cores;
    opcoes.tirarTamanhos = caso.tamanhos;
    opcoes.tamanhoLote = 4;
    opcoes.soParecidos = caso.soParecidos;
    opcoes.codigosEquivalentes = caso.equivalentes;
    if (caso.umCodbar)
        opcoes.codbar = valor(QStringLiteral("select codbar from mercador where codbar <> '' group by codbar, codpad"
                                             " having count(*) > 2 order by codbar limit 1"));

    auto c = conecta();
    const QStringList antes = DespejaLoja(*c);
    QStringList codigosAntes;
    for (const QStringList& l : linhas(QStringLiteral("select cod from mercador order by cod")))
        codigosAntes << l.first();
    const qint64 ultimoCodbar = valor(QStringLiteral("select coalesce(max(cod), 0) from mercodbar")).toLongLong();
    const qint64 precosAntes = valor(QStringLiteral("select count(*) from itetabpr")).toLongLong();

    QElapsedTimer relogio;
    relogio.start();
    const Previa previa = Previsualiza(*c, opcoes);
    const qint64 msPrevia = relogio.elapsed();
    EXPECT_FALSE(c->emTransacao());
    EXPECT_EQ(DespejaLoja(*c), antes) << "a prévia alterou a loja";
    ASSERT_FALSE(previa.grupos.isEmpty());

    Registro registro;
    relogio.restart();
    const ResumoMesclagem resumo = Mescla(*c, opcoes, registro);
    std::cout << "[ prévia " << msPrevia << " ms, execução " << relogio.elapsed() << " ms ]\n";

    // Groups, survivors, duplicates: each duplicate became an extra barcode of its survivor, in the run's order.
    QStringList previstos;
    QList<qint64> excluidosPrevistos;
    for (const GrupoPrevia& g : previa.grupos) {
        EXPECT_EQ(g.recusado, caso.soParecidos && g.suspeito());
        if (g.recusado) {
            EXPECT_TRUE(g.codigosExtras.isEmpty());
            continue;
        }
        ASSERT_EQ(g.duplicados.size(), g.codigosExtras.size());
        for (qsizetype i = 0; i < g.duplicados.size(); ++i) {
            previstos << QStringLiteral("%1|%2").arg(g.codigosExtras[i]).arg(g.sobrevivente);
            excluidosPrevistos << g.duplicados[i];
        }
        for (const QString& forma : g.formas)
            previstos << QStringLiteral("%1|%2").arg(forma).arg(g.sobrevivente);
    }
    QStringList incluidos;
    for (const QStringList& l :
         linhas(QStringLiteral("select codbar, codmer from mercodbar where cod > %1 order by cod").arg(ultimoCodbar)))
        incluidos << l.join(u'|');
    EXPECT_EQ(incluidos, previstos);

    QStringList restantes;
    for (const QStringList& l : linhas(QStringLiteral("select cod from mercador")))
        restantes << l.first();
    QList<qint64> excluidos;
    for (const QString& cod : codigosAntes)
        if (!restantes.contains(cod))
            excluidos << cod.toLongLong();
    std::sort(excluidosPrevistos.begin(), excluidosPrevistos.end());
    EXPECT_EQ(excluidos, excluidosPrevistos);
    // The survivors are still there, with their descriptions as the preview read them.
    for (const GrupoPrevia& g : previa.grupos)
        EXPECT_EQ(valor(QStringLiteral("select mer from mercador where cod = %1").arg(g.sobrevivente)), g.descricao)
            << g.codbar.toStdString();

    EXPECT_EQ(previa.gruposExaminados, resumo.grupos);
    EXPECT_EQ(previa.duplicados, resumo.duplicados);
    EXPECT_EQ(previa.codigosExtras, resumo.codigosExtras);
    EXPECT_EQ(previa.itens, resumo.repontadas);
    EXPECT_EQ(previa.linhasErro, resumo.linhasErro);
    // The descriptions the test gives some duplicates disagree with their survivors' "Produto N".
    if (!caso.umCodbar) {
        EXPECT_GT(previa.suspeitos, 0);
    }
    if (caso.equivalentes) {
        EXPECT_GT(previa.codigosExtras, previa.duplicados) << "nenhuma forma do GTIN virou código extra";
    }
    EXPECT_EQ(previa.suspeitos, resumo.suspeitos);
    EXPECT_EQ(caso.soParecidos ? int(previa.suspeitos) : 0, resumo.gruposRecusados);
    EXPECT_EQ(precosAntes - valor(QStringLiteral("select count(*) from itetabpr")).toLongLong(), previa.precos);
    QStringList errosPrevistos;
    for (const GrupoPrevia& g : previa.grupos)
        errosPrevistos << g.erros;
    EXPECT_EQ(errosPrevistos, registro.erros);
    EXPECT_EQ(caso.semItedev || caso.soParecidos, !errosPrevistos.isEmpty());
    // Single products count only where the run changed them: the journal holds a group for each, beside the merged ones
    // (a refused group has none).
    const qint64 semDuplicado
        = valor(QStringLiteral("select count(*) from mesclagem.grupo where rodada = %1").arg(resumo.rodada)).toLongLong()
        - std::count_if(previa.grupos.cbegin(), previa.grupos.cend(), [](const GrupoPrevia& g) { return !g.recusado; });
    EXPECT_EQ(previa.semDuplicado, semDuplicado);

    // The CSV holds the same groups, every field read back as it was, the difficult descriptions included.
    const QByteArray csv = CsvPrevia(previa);
    ASSERT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
    const QList<QStringList> registros = leCsv(QString::fromUtf8(csv.mid(3)));
    ASSERT_EQ(registros.size(), previa.grupos.size() + 1);
    for (qsizetype i = 0; i < previa.grupos.size(); ++i) {
        const GrupoPrevia& g = previa.grupos[i];
        const QStringList& r = registros[i + 1];
        ASSERT_EQ(r.size(), registros[0].size());
        EXPECT_EQ(r[0], g.codbar);
        EXPECT_EQ(r[3].toLongLong(), g.sobrevivente);
        EXPECT_EQ(r[4], g.descricao);
        EXPECT_EQ(r[6], g.descricoes.join(QStringLiteral(" | ")));
        EXPECT_EQ(r.last(), g.erros.join(u'\n'));
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, PreviaIgualExecucao, ::testing::ValuesIn(casos),
                         [](const auto& info) { return std::string(info.param.nome); });

class Previa_ : public MotorTeste {
protected:
    void SetUp() override
    {
        MotorTeste::SetUp();
        executa(QStringLiteral("insert into mercador (cod, codbar, codpad, codtam, mer) values"
                               " (10, '789', 'A', 'P', 'Um'), (11, '789', 'A', 'P', 'Dois'), (12, '789', 'A', 'P', 'Três'),"
                               " (13, '789', 'B', 'P', 'Outra cor'), (20, '555', null, null, 'Sozinho')"));
        itensPara({10, 11, 12});
    }
};

// A concurrent session changes a product of the group and adds an item row to a duplicate while the preview's
// transaction is open: it is not kept waiting, and the preview still reports the store as it was when it began.
TEST_F(Previa_, NaoTravaNadaELeUmSoInstantaneo)
{
    auto c = conecta();
    auto outra = conecta();
    outra->executa(QStringLiteral("set lock_timeout = '1s'"));
    const int pid = c->pidServidor();
    QString estado;
    QString falha;
    const Previa previa = Previsualiza(*c, OpcoesMesclagem{}, [&](int feitos, int, const QString&) {
        if (feitos != 2)
            return true;
        try {
            estado = outra->executa(QStringLiteral("select state from pg_stat_activity where pid = $1"), {pid}).texto(0, 0);
            outra->executa(QStringLiteral("update mercador set mer = 'mudou' where cod in (11, 12)"));
            outra->executa(QStringLiteral("delete from itetabpr"));
            outra->executa(QStringLiteral("insert into itepedsa (codmer, qua) values (11, 5)"));
        } catch (const dados::ErroBanco& e) {
            falha = e.mensagem();
        }
        return true;
    });
    EXPECT_EQ(estado, QStringLiteral("idle in transaction"));
    EXPECT_TRUE(falha.isEmpty()) << falha.toStdString();
    ASSERT_EQ(previa.grupos.size(), 1);
    const GrupoPrevia& g = previa.grupos.first();
    EXPECT_EQ(g.sobrevivente, 12);
    EXPECT_EQ(g.descricao, QStringLiteral("Três"));
    EXPECT_EQ(g.duplicados, (QList<qint64>{10, 11}));
    EXPECT_EQ(g.codigosExtras, (QStringList{QStringLiteral("000010"), QStringLiteral("000011")}));
    EXPECT_EQ(g.itens.first(), 2) << "a linha incluída depois do início foi contada";
    EXPECT_EQ(valor(QStringLiteral("select count(*) from itepedsa where codmer = 11")), QStringLiteral("2"));
    EXPECT_EQ(previa.gruposExaminados, 3);
    EXPECT_EQ(previa.semDuplicado, 2);
    EXPECT_FALSE(c->emTransacao());
}

// Abandoned half-way, the preview leaves its connection out of any transaction, ready for another.
TEST_F(Previa_, InterrompidaDeixaAConexaoLivre)
{
    auto c = conecta();
    EXPECT_THROW(Previsualiza(*c, OpcoesMesclagem{}, [](int feitos, int, const QString&) { return feitos < 3; }), PreviaInterrompida);
    EXPECT_FALSE(c->emTransacao());
    EXPECT_EQ(Previsualiza(*c, OpcoesMesclagem{}).grupos.size(), 1);
}

// The preview names every placeholder barcode a whole run leaves out, with each of its products, why, and how many, in
// its totals, its text and its report (a row per product, which stays); the groups beside them are the run's. Named in
// the box, the barcode is a group like any other.
TEST_F(MotorTeste, PreviaNomeiaCadaCodigoDeBarrasGenerico)
{
    executa(QString::fromUtf8(LojaGenericos));
    auto c = conecta();
    const Previa previa = Previsualiza(*c, OpcoesMesclagem{});

    QList<QPair<QString, int>> genericos;
    for (const GenericoPrevia& g : previa.genericos) {
        genericos << qMakePair(g.codbar, int(g.produtos.size()));
        ASSERT_EQ(g.descricoes.size(), g.produtos.size());
        for (qsizetype i = 0; i < g.produtos.size(); ++i)
            EXPECT_EQ(valor(QStringLiteral("select codbar || '|' || mer from mercador where cod = %1").arg(g.produtos[i])),
                      g.codbar + u'|' + g.descricoes[i]);
    }
    EXPECT_EQ(genericos, GenericosDaLoja);
    QStringList grupos;
    for (const GrupoPrevia& g : previa.grupos)
        grupos << g.codbar;
    EXPECT_EQ(
        grupos,
        (QStringList{QStringLiteral("0000000000017"), QStringLiteral("11111"), QStringLiteral("22"), QStringLiteral("7891000100012")}));
    EXPECT_EQ(previa.duplicados, 5);
    EXPECT_EQ(previa.gruposExaminados, 4);

    EXPECT_TRUE(
        TotaisPrevia(previa).split(u'\n').contains(QStringLiteral("Códigos de barras genéricos deixados de fora (não mesclados): 4")))
        << TotaisPrevia(previa).toStdString();
    const QStringList texto = TextoPrevia(previa).split(u'\n');
    for (const auto& [codbar, produtos] : GenericosDaLoja)
        EXPECT_TRUE(texto.contains(
            QStringLiteral("  %1  não mesclado: código de barras genérico — %2 produtos diferentes").arg(codbar).arg(produtos)))
            << codbar.toStdString() << '\n'
            << TextoPrevia(previa).toStdString();
    EXPECT_TRUE(texto.contains(QStringLiteral("    140  Parafuso sextavado 140"))) << TextoPrevia(previa).toStdString();

    // After the groups, one row per product of a placeholder barcode: the product stays, nothing leaves or moves.
    const QList<QStringList> registros = leCsv(QString::fromUtf8(CsvPrevia(previa).mid(3)));
    ASSERT_EQ(registros.size(), 1 + previa.grupos.size() + 47);
    const QStringList& cabecalho = registros.first();
    const qsizetype erros = cabecalho.indexOf(QStringLiteral("erros"));
    const qsizetype fica = cabecalho.indexOf(QStringLiteral("fica"));
    const qsizetype saem = cabecalho.indexOf(QStringLiteral("saem"));
    const qsizetype itevenco = cabecalho.indexOf(QStringLiteral("itevenco"));
    ASSERT_TRUE(erros >= 0 && fica >= 0 && saem >= 0 && itevenco >= 0) << cabecalho.join(u';').toStdString();
    QMap<QString, QStringList> ficam;
    for (qsizetype i = 1 + previa.grupos.size(); i < registros.size(); ++i) {
        const QStringList& r = registros[i];
        ASSERT_EQ(r.size(), cabecalho.size());
        ficam[r[0]] << r[fica];
        EXPECT_TRUE(r[saem].isEmpty());
        EXPECT_EQ(r[itevenco], QStringLiteral("0"));
        EXPECT_EQ(r[erros],
                  QStringLiteral("não mesclado: código de barras genérico — %1 produtos diferentes")
                      .arg(r[0] == u"SEM GTIN"            ? 40
                               : r[0] == u"0000000000000" ? 3
                                                          : 2));
    }
    EXPECT_EQ(ficam.value(QStringLiteral("0000000000000")),
              (QStringList{QStringLiteral("201"), QStringLiteral("202"), QStringLiteral("203")}));
    EXPECT_EQ(ficam.value(QStringLiteral("SEM GTIN")).size(), 40);
    EXPECT_EQ(ficam.size(), 4);

    OpcoesMesclagem porNome;
    porNome.codbar = QStringLiteral("SEM GTIN");
    const Previa nomeada = Previsualiza(*c, porNome);
    EXPECT_TRUE(nomeada.genericos.isEmpty());
    ASSERT_EQ(nomeada.grupos.size(), 1);
    EXPECT_EQ(nomeada.grupos.first().sobrevivente, 140);
    EXPECT_EQ(nomeada.grupos.first().duplicados.size(), 39);
    EXPECT_FALSE(TotaisPrevia(nomeada).contains(QStringLiteral("genéricos")));

    // Counts in a sentence are written as Brazil writes them.
    GenericoPrevia muitos;
    for (qint64 cod = 1; cod <= 1234; ++cod)
        muitos.produtos << cod;
    EXPECT_EQ(SituacaoGenerico(muitos), QStringLiteral("não mesclado: código de barras genérico — 1.234 produtos diferentes"));
}

// The preview lists, apart from the exact groups, the products whose barcodes are one GTIN written differently (as the
// run would group them: colour counting unless disregarded) and the GTIN-shaped barcodes whose check digit is wrong;
// placeholders, the store's short codes and a GTIN written one way only are in neither list. The exact groups are
// still the run's, and the report has a row for each product of an equivalent barcode.
TEST_F(MotorTeste, PreviaListaCodigosEquivalentesEDigitoErrado)
{
    executa(QStringLiteral("insert into mercador (cod, codbar, codpad, codtam, filtro, mer) values"
                           " (1, '7891001001379', null, null, 1, 'Arroz 5kg'), (2, '07891001001379', null, null, 1, 'ARROZ 5 KG'),"
                           " (3, ' 7891001001379 ', null, null, 1, 'Arroz tipo 1 5kg'), (4, '7891001001379', null, null, 1, 'Arroz 5kg'),"
                           " (5, '96385074', 'AZ', null, 1, 'Meia azul'), (6, '0000096385074', 'AZ', null, 1, 'Meia azul'),"
                           " (7, '0000096385074', 'VM', null, 1, 'Meia vermelha'),"
                           " (8, '036000291452', null, null, 1, 'Chiclete'),"
                           " (9, '7891001001370', null, null, 1, 'Feijão digitado errado'), (10, '7891001001370', null, null, 1, 'Feijão'),"
                           " (11, '0000000000000', null, null, 1, 'Vassoura'), (12, '00000000000000', null, null, 1, 'Pá'),"
                           " (13, '1234567', null, null, 1, 'Código da loja'), (14, '01234567', null, null, 1, 'Outro código da loja')"));
    auto c = conecta();
    const auto equivalentes = [](const Previa& p) {
        QStringList linhas;
        for (const EquivalentePrevia& e : p.equivalentes) {
            EXPECT_EQ(e.codbars.size(), e.produtos.size());
            EXPECT_EQ(e.descricoes.size(), e.produtos.size());
            QStringList produtos;
            for (qsizetype i = 0; i < e.produtos.size(); ++i)
                produtos << QStringLiteral("%1=%2").arg(e.produtos[i]).arg(e.codbars[i]);
            linhas << QStringLiteral("%1|%2|%3").arg(e.gtin, e.cor, produtos.join(u','));
        }
        return linhas;
    };
    const Previa previa = Previsualiza(*c, OpcoesMesclagem{});
    EXPECT_EQ(equivalentes(previa),
              (QStringList{QStringLiteral("00000096385074|AZ|5=96385074,6=0000096385074"),
                           QStringLiteral("07891001001379||1=7891001001379,2=07891001001379,3= 7891001001379 ,4=7891001001379")}));
    QStringList errados;
    for (const DigitoErradoPrevia& d : previa.digitosErrados)
        errados << QStringLiteral("%1|%2").arg(d.codbar).arg(d.produto);
    // 01234567 is eight digits: a GTIN-8 in shape, whose digit does not add up.
    EXPECT_EQ(errados, (QStringList{QStringLiteral("01234567|14"), QStringLiteral("7891001001370|9"), QStringLiteral("7891001001370|10")}));
    // The exact groups are what a run merges: the rice written alike, and the mistyped bean, whose digit merges nothing less.
    QStringList grupos;
    for (const GrupoPrevia& g : previa.grupos)
        grupos << g.codbar;
    EXPECT_EQ(grupos, (QStringList{QStringLiteral("7891001001370"), QStringLiteral("7891001001379")}));

    const QStringList texto = TextoPrevia(previa).split(u'\n');
    EXPECT_TRUE(texto.contains(QStringLiteral("  GTIN 07891001001379"))) << TextoPrevia(previa).toStdString();
    EXPECT_TRUE(texto.contains(QStringLiteral("    3  \" 7891001001379 \"  Arroz tipo 1 5kg"))) << TextoPrevia(previa).toStdString();
    EXPECT_TRUE(texto.contains(QStringLiteral("  7891001001370  9  Feijão digitado errado"))) << TextoPrevia(previa).toStdString();
    const QStringList totais = TotaisPrevia(previa).split(u'\n');
    EXPECT_TRUE(totais.contains(QStringLiteral("Códigos equivalentes (o mesmo GTIN escrito de formas diferentes), não mesclados: 2")))
        << TotaisPrevia(previa).toStdString();
    EXPECT_TRUE(totais.contains(QStringLiteral("Códigos com dígito verificador errado: 3"))) << TotaisPrevia(previa).toStdString();

    const QList<QStringList> registros = leCsv(QString::fromUtf8(CsvPrevia(previa).mid(3)));
    ASSERT_EQ(registros.size(), 1 + previa.grupos.size() + 6);
    const qsizetype erros = registros.first().indexOf(QStringLiteral("erros"));
    EXPECT_EQ(registros.last().at(0), QStringLiteral("7891001001379"));
    EXPECT_EQ(registros.last().at(3), QStringLiteral("4"));
    EXPECT_EQ(registros.last().at(erros), QStringLiteral("não mesclado: código equivalente — GTIN 07891001001379 escrito de outra forma"));

    // Colour disregarded, the two socks' barcodes are one GTIN in one group with the blue one's.
    OpcoesMesclagem semCores;
    semCores.tirarCores = true;
    EXPECT_EQ(equivalentes(Previsualiza(*c, semCores)).first(),
              QStringLiteral("00000096385074||5=96385074,6=0000096385074,7=0000096385074"));
    // Named in the box, the preview is of that barcode alone.
    OpcoesMesclagem porNome;
    porNome.codbar = QStringLiteral("7891001001379");
    const Previa nomeada = Previsualiza(*c, porNome);
    EXPECT_TRUE(nomeada.equivalentes.isEmpty());
    EXPECT_TRUE(nomeada.digitosErrados.isEmpty());
}

TEST(CampoCsv, AspasSoOndePrecisa)
{
    const struct {
        const char* campo;
        const char* esperado;
    } tabela[] = {
        {"", ""},
        {"Arroz 5kg", "Arroz 5kg"},
        {"a,b", "a,b"},
        {"Café; moído", "\"Café; moído\""},
        {"Tênis \"Run\"", "\"Tênis \"\"Run\"\"\""},
        {"um\ndois", "\"um\ndois\""},
        {"um\r\ndois", "\"um\r\ndois\""},
        {"\"", "\"\"\"\""},
    };
    for (const auto& c : tabela)
        EXPECT_EQ(CampoCsv(QString::fromUtf8(c.campo)), QString::fromUtf8(c.esperado)) << c.campo;
}

} // namespace
