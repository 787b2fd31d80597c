#include "app/core/diario/Desfaz.h"
#include "app/core/textos/Textos.h"
#include "app/gui/JanelaDiario.h"
#include "app/gui/Unit1.h"
#include "common/Men.h"
#include "common/MenBotao.h"
#include "common/MenRotulo.h"

#include "tests/support/Figuras.h"
#include "tests/support/LojaAleatoria.h"
#include "tests/support/LojaPequena.h"
#include "tests/support/Modal.h"
#include "tests/support/MotorTeste.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <optional>

using regras::OpcoesMesclagem;

// The journal's window on a real store: what it lists, the undo of a group and of a run with their questions, the
// refusals, and the window held while an undo runs.
namespace {

const QString Apagados = QStringLiteral("Apagados (voltam ao desfazer)");
const QString PerguntaParadaDesfazer
    = QStringLiteral("Parar o desfazimento? Os grupos já desfeitos ficam desfeitos; o bloco em andamento termina antes, inteiro.");

// The cell of `tabela` under the header `cabecalho`.
QString celula(const QTableView* tabela, int linha, const QString& cabecalho)
{
    const QAbstractItemModel* m = tabela->model();
    for (int c = 0; c < m->columnCount(); ++c)
        if (m->headerData(c, Qt::Horizontal).toString() == cabecalho)
            return m->index(linha, c).data().toString();
    ADD_FAILURE() << "sem a coluna " << qPrintable(cabecalho);
    return {};
}

int contaLinhas(const QTableView* tabela) { return tabela->model()->rowCount(); }

int linhaDo(const QTableView* grupos, const QString& codbar)
{
    for (int i = 0; i < contaLinhas(grupos); ++i)
        if (celula(grupos, i, QStringLiteral("Código de barras")) == codbar)
            return i;
    return -1;
}

// Answers the undo's questions in order (true: Sim) and keeps their texts, and the texts of the other boxes shown
// (which are closed).
class Respostas {
public:
    explicit Respostas(std::deque<bool> respostas) : respostas_(std::move(respostas)), modais_([this](QWidget* w) { atende(w); }) {}
    const QStringList& perguntas() const { return perguntas_; }
    const QStringList& caixas() const { return caixas_; }
    bool esgotadas() const { return respostas_.empty(); }

private:
    void atende(QWidget* w)
    {
        auto* m = qobject_cast<TfMen*>(w);
        if (!m) {
            caixas_ << textosDe(w);
            return;
        }
        EXPECT_EQ(m->Label3->text(), textos::TituloDesfazer);
        EXPECT_EQ(m->imagem, 2);
        EXPECT_EQ(m->botoes, 3) << "o foco deve começar em Não";
        perguntas_ << m->Label1->text();
        if (respostas_.empty()) {
            ADD_FAILURE() << "pergunta a mais: " << qPrintable(m->Label1->text());
            return;
        }
        (respostas_.front() ? m->sim : m->nao)->click();
        respostas_.pop_front();
    }

    std::deque<bool> respostas_;
    QStringList perguntas_;
    QStringList caixas_;
    RespondeModais modais_;
};

class Historico : public MotorTeste {
protected:
    void SetUp() override
    {
        MotorTeste::SetUp();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // A real, journalled merge; answers the run's number.
    qint64 mesclaLoja(const QString& codbar = {})
    {
        OpcoesMesclagem opcoes;
        opcoes.codbar = codbar;
        Registro registro;
        const qint64 rodada = mescla(opcoes, registro).rodada;
        EXPECT_GT(rodada, 0);
        return rodada;
    }

    // `esperaBloqueio`: how long the window's statements wait for a lock. An undo that held the window's own thread
    // fails after it instead of waiting for the test forever.
    std::unique_ptr<JanelaDiario> abre(const QString& esperaBloqueio = QStringLiteral("15s"))
    {
        auto conexao = conecta();
        conexao->executa(QStringLiteral("set lock_timeout = '%1'").arg(esperaBloqueio));
        auto janela = std::make_unique<JanelaDiario>(std::move(conexao));
        janela->show();
        esperaLeitura(*janela);
        return janela;
    }

    // The groups come from the window's worker: read once it has answered.
    static void esperaLeitura(const JanelaDiario& janela)
    {
        EXPECT_TRUE(espera([&] { return !janela.carregando(); }, 30000));
    }

    // Presses `botao` with the answers given; returns the questions asked once the undo (if any) has ended. The other
    // boxes shown go to `caixas`; without it, there must be none.
    static QStringList aperta(JanelaDiario& janela, QPushButton* botao, std::deque<bool> respostas, QStringList* caixas = nullptr)
    {
        const size_t quantas = respostas.size();
        Respostas r(std::move(respostas));
        botao->click();
        EXPECT_TRUE(espera([&] { return !janela.desfazendo(); }, 30000));
        esperaLeitura(janela);
        EXPECT_TRUE(r.esgotadas());
        EXPECT_EQ(size_t(r.perguntas().size()), quantas);
        if (caixas)
            *caixas = r.caixas();
        else
            EXPECT_EQ(r.caixas(), QStringList());
        return r.perguntas();
    }

    QString produtos(const QString& codbar) const
    {
        return valor(QStringLiteral("select string_agg(cod::text, ',' order by cod) from mercador where codbar = '%1'").arg(codbar));
    }

    QStringList loja() const { return DespejaLoja(*conecta()); }
};

TEST_F(Historico, ListaAsExecucoesDaMaisNovaParaAMaisVelhaEOsGruposDaSelecionada)
{
    executa(QString::fromUtf8(LojaPequena));
    const qint64 soB = mesclaLoja(QStringLiteral("B"));
    const qint64 todas = mesclaLoja();
    auto janela = abre();
    QTableView* r = janela->rodadas;

    ASSERT_EQ(contaLinhas(r), 2);
    struct Linha {
        qint64 rodada;
        QString opcoes;
    };
    const Linha esperadas[] = {{todas, QStringLiteral("todos os códigos")}, {soB, QStringLiteral("código B")}};
    const QString usuario = valor(QStringLiteral("select current_user"));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(celula(r, i, QStringLiteral("Nº")), QString::number(esperadas[i].rodada));
        EXPECT_EQ(celula(r, i, QStringLiteral("Opções")), esperadas[i].opcoes);
        EXPECT_EQ(celula(r, i, QStringLiteral("Desfecho")), QStringLiteral("concluída"));
        EXPECT_EQ(celula(r, i, QStringLiteral("Grupos com duplicados mesclados")), QStringLiteral("1"));
        EXPECT_EQ(celula(r, i, QStringLiteral("Desfeitos")), QStringLiteral("0"));
        EXPECT_EQ(celula(r, i, QStringLiteral("Estado")), QStringLiteral("aplicada"));
        EXPECT_EQ(celula(r, i, QStringLiteral("Verificação")), QStringLiteral("ok"));
        EXPECT_TRUE(celula(r, i, QStringLiteral("Usuário")).startsWith(usuario + QStringLiteral(" (")));
        for (const char* coluna : {"Início", "Fim", "Máquina"})
            EXPECT_FALSE(celula(r, i, QString::fromUtf8(coluna)).isEmpty()) << coluna;
    }

    // The newest run comes selected, with its group.
    QTableView* g = janela->grupos;
    ASSERT_EQ(contaLinhas(g), 1);
    // The barcode first, then who stayed with its description: what a technician looks a group up by.
    EXPECT_EQ(g->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Código de barras"));
    EXPECT_EQ(celula(g, 0, QStringLiteral("Código de barras")), QStringLiteral("A"));
    EXPECT_EQ(celula(g, 0, QStringLiteral("Descrição")), QStringLiteral("a12"));
    EXPECT_EQ(celula(g, 0, QStringLiteral("Cor")), QStringLiteral("AZ"));
    EXPECT_EQ(celula(g, 0, QStringLiteral("Tamanho")), QStringLiteral("P"));
    EXPECT_EQ(celula(g, 0, QStringLiteral("Ficou")), QStringLiteral("12"));
    EXPECT_EQ(celula(g, 0, Apagados), QStringLiteral("10, 11"));
    EXPECT_EQ(celula(g, 0, QStringLiteral("Desfeito")), QStringLiteral("não"));
    EXPECT_TRUE(janela->desfazerExecucao->isEnabled());
    EXPECT_FALSE(janela->desfazerGrupo->isEnabled()) << "nenhum grupo selecionado";
    g->selectRow(0);
    EXPECT_TRUE(janela->desfazerGrupo->isEnabled());

    r->selectRow(1);
    esperaLeitura(*janela);
    ASSERT_EQ(contaLinhas(g), 1);
    EXPECT_EQ(celula(g, 0, QStringLiteral("Código de barras")), QStringLiteral("B"));
    EXPECT_EQ(celula(g, 0, QStringLiteral("Ficou")), QStringLiteral("21"));
    EXPECT_EQ(celula(g, 0, Apagados), QStringLiteral("20"));
    EXPECT_FALSE(janela->desfazerGrupo->isEnabled()) << "a seleção de grupo da outra execução ficou";
    EXPECT_TRUE(janela->resultado->toPlainText().isEmpty());
}

// Each run shows its last check: what the check after the run found, then what the one after its undo found.
TEST_F(Historico, CadaExecucaoMostraSuaUltimaVerificacao)
{
    executa(QString::fromUtf8(LojaPequena));
    // A stock table the run does not re-point, holding a row of a duplicate.
    executa(QStringLiteral("create table iteest (cod serial primary key, codmer integer); insert into iteest (codmer) values (10)"));
    const qint64 rodada = mesclaLoja();
    {
        auto janela = abre();
        ASSERT_EQ(contaLinhas(janela->rodadas), 1);
        EXPECT_EQ(celula(janela->rodadas, 0, QStringLiteral("Verificação")), QStringLiteral("1 tabela a conferir"));
    }
    {
        auto c = conecta();
        diario::Desfaz(*c, rodada, {});
    }
    auto janela = abre();
    EXPECT_EQ(celula(janela->rodadas, 0, QStringLiteral("Verificação")), QStringLiteral("ok"));
}

// A barcode is the store's text: a placeholder in it must not take a number meant for the sentence.
TEST_F(Historico, CodigoDeBarrasComMarcadorNaPerguntaFicaComoEsta)
{
    executa(QString::fromUtf8(LojaPequena));
    executa(QStringLiteral("update mercador set codbar = 'A%1' where codbar = 'A'"));
    const qint64 rodada = mesclaLoja();
    auto janela = abre();
    QTableView* g = janela->grupos;
    const int a = linhaDo(g, QStringLiteral("A%1"));
    ASSERT_GE(a, 0);
    g->selectRow(a);

    const QStringList perguntas = aperta(*janela, janela->desfazerGrupo, {false});
    ASSERT_EQ(perguntas.size(), 1);
    EXPECT_TRUE(
        perguntas[0].contains(QStringLiteral("código de barras \"A%1\" (cor AZ, tamanho P) da execução ") + QString::number(rodada)))
        << qPrintable(perguntas[0]);
    EXPECT_EQ(produtos(QStringLiteral("A%1")), QStringLiteral("12"));
}

TEST_F(Historico, DesfazUmGrupoEDepoisORestoDaExecucao)
{
    executa(QString::fromUtf8(LojaPequena));
    const QStringList antes = loja();
    const qint64 rodada = mesclaLoja();
    auto janela = abre();
    QTableView* g = janela->grupos;
    ASSERT_EQ(contaLinhas(g), 2);
    const int a = linhaDo(g, QStringLiteral("A"));
    ASSERT_GE(a, 0);
    g->selectRow(a);
    const QRect tabelasAntes = janela->rodadas->geometry().united(g->geometry());

    const QStringList perguntas = aperta(*janela, janela->desfazerGrupo, {true, true, true});
    ASSERT_EQ(perguntas.size(), 3);
    // What goes back is named before the usual warnings.
    for (const QString& parte : {QStringLiteral("código de barras \"A\" (cor AZ, tamanho P) da execução %1").arg(rodada),
                                 QStringLiteral("os produtos 10, 11 voltam"), QStringLiteral("o produto 12")})
        EXPECT_TRUE(perguntas[0].contains(parte)) << qPrintable(perguntas[0]);
    EXPECT_TRUE(perguntas[0].endsWith(textos::ConfirmacoesDesfazer[0])) << qPrintable(perguntas[0]);
    EXPECT_EQ(perguntas.mid(1), textos::ConfirmacoesDesfazer.mid(1));

    EXPECT_EQ(produtos(QStringLiteral("A")), QStringLiteral("10,11,12"));
    EXPECT_EQ(produtos(QStringLiteral("B")), QStringLiteral("21"));
    EXPECT_EQ(valor(QStringLiteral("select codmer from itepedsa where cod = 2")), QStringLiteral("11"));
    // The tables read the journal again, keeping the run and the group selected.
    ASSERT_EQ(contaLinhas(g), 2);
    EXPECT_EQ(celula(g, linhaDo(g, QStringLiteral("A")), QStringLiteral("Desfeito")), QStringLiteral("sim"));
    EXPECT_EQ(celula(g, linhaDo(g, QStringLiteral("B")), QStringLiteral("Desfeito")), QStringLiteral("não"));
    const QModelIndexList selecionadas = g->selectionModel()->selectedRows();
    ASSERT_EQ(selecionadas.size(), 1);
    EXPECT_EQ(selecionadas.first().row(), linhaDo(g, QStringLiteral("A")));
    EXPECT_FALSE(janela->desfazerGrupo->isEnabled());
    EXPECT_EQ(celula(janela->rodadas, 0, QStringLiteral("Estado")), QStringLiteral("desfeita em parte"));
    EXPECT_EQ(celula(janela->rodadas, 0, QStringLiteral("Desfeitos")), QStringLiteral("1"));
    EXPECT_TRUE(janela->desfazerExecucao->isEnabled());
    EXPECT_TRUE(janela->resultado->isVisible());
    EXPECT_TRUE(janela->resultado->toPlainText().contains(QStringLiteral("Grupos com duplicados desfeitos: 1")));
    EXPECT_TRUE(janela->resultado->toPlainText().contains(QStringLiteral("verificação: ok")));
    EXPECT_FALSE(janela->progresso->isVisible());
    // The summary came without pushing the tables.
    EXPECT_EQ(janela->rodadas->geometry().united(g->geometry()), tabelasAntes);
    EXPECT_EQ(janela->situacao->text().left(38), QStringLiteral("Desfeito: 1 grupo com duplicados."));

    g->selectRow(linhaDo(g, QStringLiteral("B")));
    EXPECT_TRUE(janela->desfazerGrupo->isEnabled());
    const QStringList resto = aperta(*janela, janela->desfazerExecucao, {true, true, true});
    ASSERT_EQ(resto.size(), 3);
    EXPECT_TRUE(resto[0].contains(QStringLiteral("execução %1").arg(rodada))) << qPrintable(resto[0]);
    EXPECT_TRUE(resto[0].contains(QStringLiteral("1 grupo com duplicados ainda não desfeito."))) << qPrintable(resto[0]);

    const QStringList depois = loja();
    EXPECT_TRUE(depois == antes) << DiferencasDeLinhas(antes, depois);
    EXPECT_EQ(celula(janela->rodadas, 0, QStringLiteral("Estado")), QStringLiteral("desfeita"));
    for (int i = 0; i < contaLinhas(g); ++i)
        EXPECT_EQ(celula(g, i, QStringLiteral("Desfeito")), QStringLiteral("sim"));
    EXPECT_FALSE(janela->desfazerExecucao->isEnabled());
    EXPECT_FALSE(janela->desfazerGrupo->isEnabled());
    EXPECT_TRUE(janela->resultado->toPlainText().contains(QStringLiteral("Grupos com duplicados desfeitos: 1")));
    EXPECT_TRUE(janela->resultado->toPlainText().contains(QStringLiteral("verificação: ok")));
}

// The undo of a group goes by its barcode: every group of that barcode in the run goes back, and the question says so.
TEST_F(Historico, DesfazerGrupoLevaTodosOsGruposDoMesmoCodigoDeBarras)
{
    executa(QString::fromUtf8(LojaPequena));
    executa(QStringLiteral("insert into mercador (cod, codbar, codpad, filtro, mer) values"
                           " (30, 'C', 'AZ', 1, 'c30'), (31, 'C', 'AZ', 1, 'c31'), (40, 'C', 'VM', 1, 'c40'), (41, 'C', 'VM', 1, 'c41')"));
    mesclaLoja();
    auto janela = abre();
    QTableView* g = janela->grupos;
    ASSERT_EQ(contaLinhas(g), 4);
    g->selectRow(linhaDo(g, QStringLiteral("C")));

    const QStringList perguntas = aperta(*janela, janela->desfazerGrupo, {true, true, true});

    ASSERT_EQ(perguntas.size(), 3);
    for (const QString& parte : {QStringLiteral("os 2 grupos do código de barras \"C\""), QStringLiteral("os produtos 30, 40 voltam"),
                                 QStringLiteral("os produtos 31, 41 voltam a ser como eram antes")})
        EXPECT_TRUE(perguntas[0].contains(parte)) << qPrintable(perguntas[0]);
    EXPECT_EQ(produtos(QStringLiteral("C")), QStringLiteral("30,31,40,41"));
    EXPECT_EQ(produtos(QStringLiteral("A")), QStringLiteral("12"));
    for (int i = 0; i < contaLinhas(g); ++i)
        EXPECT_EQ(celula(g, i, QStringLiteral("Desfeito")),
                  celula(g, i, QStringLiteral("Código de barras")) == QStringLiteral("C") ? QStringLiteral("sim") : QStringLiteral("não"));
}

// A run that merged nothing but changed a single product's filter is undone from the window like any other; a run that
// journalled nothing offers nothing to undo.
TEST_F(Historico, ExecucaoSoComProdutosSemDuplicadosTambemSeDesfaz)
{
    executa(QString::fromUtf8(LojaPequena));
    executa(QStringLiteral("insert into mercador (cod, codbar, codpad, codtam, filtro, mer) values (30, 'C', 'AZ', 'P', 1, 'c30')"));
    const qint64 vazia = mesclaLoja(QStringLiteral("NENHUM"));
    const QStringList antes = loja();
    const qint64 soC = mesclaLoja(QStringLiteral("C"));
    ASSERT_EQ(valor(QStringLiteral("select filtro from mercador where cod = 30")), QStringLiteral("0"));
    auto janela = abre();
    QTableView* r = janela->rodadas;
    ASSERT_EQ(contaLinhas(r), 2);

    r->selectRow(1);
    EXPECT_EQ(celula(r, 1, QStringLiteral("Nº")), QString::number(vazia));
    EXPECT_FALSE(janela->desfazerExecucao->isEnabled());

    r->selectRow(0);
    EXPECT_EQ(celula(r, 0, QStringLiteral("Nº")), QString::number(soC));
    EXPECT_EQ(celula(r, 0, QStringLiteral("Grupos com duplicados mesclados")), QStringLiteral("0"));
    ASSERT_TRUE(janela->desfazerExecucao->isEnabled());
    const QStringList perguntas = aperta(*janela, janela->desfazerExecucao, {true, true, true});

    ASSERT_EQ(perguntas.size(), 3);
    EXPECT_TRUE(
        perguntas[0].contains(QStringLiteral(": 1 produto sem duplicados (com filtro, cor ou tamanho mudados) ainda não desfeito.")))
        << qPrintable(perguntas[0]);
    const QStringList depois = loja();
    EXPECT_TRUE(depois == antes) << DiferencasDeLinhas(antes, depois);
    EXPECT_EQ(celula(janela->rodadas, 0, QStringLiteral("Estado")), QStringLiteral("desfeita"));
    EXPECT_FALSE(janela->desfazerExecucao->isEnabled());
}

// Não at any of the three questions leaves the store and the journal as they were.
TEST_F(Historico, NaoEmQualquerPerguntaNaoMudaNada)
{
    executa(QString::fromUtf8(LojaPequena));
    mesclaLoja();
    const QStringList mesclada = loja();
    auto janela = abre();
    janela->grupos->selectRow(linhaDo(janela->grupos, QStringLiteral("A")));
    struct Caso {
        QPushButton* botao;
        std::deque<bool> respostas;
    };
    const Caso casos[] = {
        {janela->desfazerExecucao, {false}}, {janela->desfazerExecucao, {true, false}},    {janela->desfazerExecucao, {true, true, false}},
        {janela->desfazerGrupo, {false}},    {janela->desfazerGrupo, {true, true, false}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(qPrintable(c.botao->objectName() + QStringLiteral(" ") + QString::number(c.respostas.size())));
        aperta(*janela, c.botao, c.respostas);
        EXPECT_EQ(loja(), mesclada);
        EXPECT_EQ(celula(janela->rodadas, 0, QStringLiteral("Estado")), QStringLiteral("aplicada"));
        EXPECT_TRUE(c.botao->isEnabled());
        EXPECT_TRUE(janela->resultado->toPlainText().isEmpty());
    }
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mesclagem.grupo where desfeito is not null")), QStringLiteral("0"));
}

// A group that changed since the merge stays as it is; the window says which and why, and undoes the rest.
TEST_F(Historico, GrupoEmConflitoFicaComOMotivoEOsOutrosSaoDesfeitos)
{
    executa(QString::fromUtf8(LojaPequena));
    mesclaLoja();
    executa(QStringLiteral("delete from mercador where cod = 12"));
    auto janela = abre();

    aperta(*janela, janela->desfazerExecucao, {true, true, true});

    EXPECT_EQ(produtos(QStringLiteral("B")), QStringLiteral("20,21"));
    EXPECT_EQ(produtos(QStringLiteral("A")), QString());
    const QString texto = janela->resultado->toPlainText();
    EXPECT_TRUE(texto.contains(QStringLiteral("A (grupo 1): o produto que ficou (código 12) foi apagado depois da mesclagem")))
        << qPrintable(texto);
    EXPECT_TRUE(janela->situacao->text().contains(QStringLiteral("1 grupo ficou como estava, porque mudou depois")))
        << qPrintable(janela->situacao->text());
    QTableView* g = janela->grupos;
    EXPECT_EQ(celula(g, linhaDo(g, QStringLiteral("A")), QStringLiteral("Desfeito")), QStringLiteral("não"));
    EXPECT_EQ(celula(g, linhaDo(g, QStringLiteral("B")), QStringLiteral("Desfeito")), QStringLiteral("sim"));
    EXPECT_EQ(celula(janela->rodadas, 0, QStringLiteral("Estado")), QStringLiteral("desfeita em parte"));
    EXPECT_TRUE(janela->desfazerExecucao->isEnabled()) << "o grupo recusado pode ser tentado de novo";
}

// An undo that fails (here a lock held longer than the connection waits) says why in the window's error box, leaves
// the store as it was and gives the window back.
TEST_F(Historico, FalhaNoDesfazimentoMostraOMotivoEDevolveAJanela)
{
    executa(QString::fromUtf8(LojaPequena));
    mesclaLoja();
    const QStringList mesclada = loja();
    auto janela = abre(QStringLiteral("200ms"));
    auto trava = conecta();
    dados::Transacao transacao(*trava);
    trava->executa(QStringLiteral("select cod from mercador where cod = 12 for update"));

    QStringList caixas;
    aperta(*janela, janela->desfazerExecucao, {true, true, true}, &caixas);

    ASSERT_EQ(caixas.size(), 1);
    EXPECT_TRUE(caixas.first().contains(QStringLiteral("Feche os programas da loja"))) << qPrintable(caixas.first());
    EXPECT_TRUE(janela->situacao->text().startsWith(QStringLiteral("O desfazimento parou por um erro.")))
        << qPrintable(janela->situacao->text());
    EXPECT_EQ(loja(), mesclada);
    EXPECT_FALSE(janela->progresso->isVisible());
    EXPECT_EQ(celula(janela->rodadas, 0, QStringLiteral("Estado")), QStringLiteral("aplicada"));
    for (QWidget* w : std::initializer_list<QWidget*>{janela->desfazerExecucao, janela->fechar, janela->rodadas, janela->grupos})
        EXPECT_TRUE(w->isEnabled()) << qPrintable(w->objectName());
}

TEST_F(Historico, BancoSemDiarioMostraOAvisoSemErroESemCriarODiario)
{
    executa(QString::fromUtf8(LojaPequena));
    RespondeModais nenhuma([](QWidget* w) { ADD_FAILURE() << "janela inesperada: " << qPrintable(textosDe(w)); });
    auto janela = abre();

    EXPECT_TRUE(janela->aviso->text().startsWith(QStringLiteral("Nenhuma execução registrada neste banco.")))
        << qPrintable(janela->aviso->text());
    EXPECT_TRUE(janela->aviso->isVisible());
    EXPECT_EQ(contaLinhas(janela->rodadas), 0);
    EXPECT_EQ(contaLinhas(janela->grupos), 0);
    EXPECT_FALSE(janela->desfazerExecucao->isEnabled());
    EXPECT_FALSE(janela->desfazerGrupo->isEnabled());
    EXPECT_TRUE(janela->fechar->isEnabled());
    EXPECT_EQ(valor(QStringLiteral("select to_regnamespace('mesclagem') is null")), QStringLiteral("t"));
}

class HistoricoComTrava : public Historico {
protected:
    // Starts an undo of the whole run that waits on a lock this test holds on the survivor of group A.
    void SetUp() override
    {
        Historico::SetUp();
        executa(QString::fromUtf8(LojaPequena));
        mesclaLoja();
        janela_ = abre();
        trava_ = conecta();
        transacao_.emplace(*trava_);
        trava_->executa(QStringLiteral("select cod from mercador where cod = 12 for update"));
        {
            Respostas r({true, true, true});
            janela_->desfazerExecucao->click();
            EXPECT_TRUE(r.esgotadas());
        }
        ASSERT_TRUE(janela_->desfazendo());
        ASSERT_TRUE(espera(
            [&] {
                return valor(QStringLiteral("select count(*) from pg_stat_activity where datname = current_database()"
                                            " and wait_event_type = 'Lock'"))
                    == QStringLiteral("1");
            },
            10000));
    }
    void TearDown() override
    {
        transacao_.reset();
        janela_.reset();
        trava_.reset();
        Historico::TearDown();
    }

    std::unique_ptr<JanelaDiario> janela_;
    std::unique_ptr<dados::ConexaoPg> trava_;
    std::optional<dados::Transacao> transacao_;
};

TEST_F(HistoricoComTrava, AJanelaEsperaSemAceitarOutroPedidoNemFecharEDepoisMostraOResultado)
{
    EXPECT_TRUE(janela_->progresso->isVisible());
    EXPECT_TRUE(janela_->situacao->text().startsWith(QStringLiteral("Desfazendo a execução"))) << qPrintable(janela_->situacao->text());
    for (QWidget* w : std::initializer_list<QWidget*>{janela_->desfazerExecucao, janela_->desfazerGrupo, janela_->fechar, janela_->rodadas,
                                                      janela_->grupos})
        EXPECT_FALSE(w->isEnabled()) << qPrintable(w->objectName());
    // The close box, Fechar's slot and Escape each ask whether to stop; no lets the undo go on.
    {
        QStringList perguntas;
        RespondeModais nao([&](QWidget* w) {
            auto* m = qobject_cast<TfMen*>(w);
            ASSERT_NE(m, nullptr);
            perguntas << m->Label1->text();
            m->nao->click();
        });
        EXPECT_FALSE(janela_->close());
        janela_->reject();
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(janela_.get(), &esc);
        EXPECT_EQ(perguntas, QStringList(3, PerguntaParadaDesfazer));
    }
    EXPECT_TRUE(janela_->isVisible());
    EXPECT_TRUE(janela_->desfazendo());

    transacao_.reset();
    ASSERT_TRUE(espera([&] { return !janela_->desfazendo(); }, 30000));
    EXPECT_EQ(produtos(QStringLiteral("A")), QStringLiteral("10,11,12"));
    EXPECT_EQ(produtos(QStringLiteral("B")), QStringLiteral("20,21"));
    EXPECT_FALSE(janela_->progresso->isVisible());
    EXPECT_TRUE(janela_->resultado->toPlainText().contains(QStringLiteral("Grupos com duplicados desfeitos: 2")));
    EXPECT_TRUE(janela_->fechar->isEnabled());
    EXPECT_TRUE(janela_->close());
}

// Destroyed from code (its owner went away) in the middle of an undo, the window stops it and waits: the group in
// hand is rolled back, nothing is left half done, and no thread outlives it.
TEST_F(HistoricoComTrava, DestruidaDuranteODesfazimentoParaOGrupoEmAndamento)
{
    QElapsedTimer relogio;
    relogio.start();
    janela_.reset();
    // Well before the connection's lock timeout: the undo was cancelled, not waited out.
    EXPECT_LT(relogio.elapsed(), 5000);
    transacao_.reset();
    EXPECT_EQ(produtos(QStringLiteral("A")), QStringLiteral("12"));
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mesclagem.grupo where desfeito is not null")), QStringLiteral("0"));
}

// A run with more groups than pages: the window reads them a page at a time off its own thread, and filters them on the
// server.
class HistoricoGrande : public Historico {
protected:
    static constexpr int Pagina = JanelaDiario::GruposPorPagina;
    static constexpr int Grupos = Pagina * 2 + 50;
    static constexpr int Primeiro = 500; // the first group's number in its barcode

    void SetUp() override
    {
        Historico::SetUp();
        // Pairs of products with barcodes G000500, G000501, ...
        executa(QStringLiteral("insert into mercador (cod, codbar, filtro, mer) select n, 'G' || lpad((n / 2)::text, 6, '0'), 1,"
                               " 'g' || n from generate_series(%1, %2) n")
                    .arg(Primeiro * 2)
                    .arg((Primeiro + Grupos) * 2 - 1));
        rodada_ = mesclaLoja();
    }

    static QString codbar(int grupo) { return QStringLiteral("G%1").arg(Primeiro + grupo, 6, 10, QLatin1Char('0')); }

    // Sets the filter and waits for the groups it finds and their count.
    static void filtra(JanelaDiario& janela, const QString& texto)
    {
        janela.filtro->setText(texto);
        esperaFiltro(janela, texto);
    }

    static void esperaFiltro(const JanelaDiario& janela, const QString& texto)
    {
        EXPECT_TRUE(espera(
            [&] {
                const QString r = rotulo(janela);
                return !janela.carregando()
                    && (texto.isEmpty() ? !r.contains(QStringLiteral("no código de barras"))
                                        : r.contains(QStringLiteral("com \"%1\"").arg(texto)));
            },
            30000))
            << qPrintable(rotulo(janela));
    }

    static QString rotulo(const JanelaDiario& janela) { return janela.findChild<QLabel*>(QStringLiteral("rotuloGrupos"))->text(); }

    qint64 rodada_ = 0;
};

TEST_F(HistoricoGrande, LeUmaPaginaDeCadaVezEMaisAoDescerALista)
{
    auto janela = abre();
    QTableView* g = janela->grupos;
    EXPECT_EQ(contaLinhas(g), Pagina);
    EXPECT_TRUE(rotulo(*janela).endsWith(
        QStringLiteral(": %1 de %2 grupos; desça a lista para ver os demais.").arg(textos::Numero(Pagina), textos::Numero(Grupos))))
        << qPrintable(rotulo(*janela));

    for (const int esperadas : {2 * Pagina, Grupos}) {
        SCOPED_TRACE(esperadas);
        g->scrollToBottom();
        EXPECT_TRUE(espera([&] { return contaLinhas(g) == esperadas; }, 30000)) << contaLinhas(g);
        esperaLeitura(*janela);
    }
    EXPECT_TRUE(rotulo(*janela).endsWith(QStringLiteral(": %1 grupos.").arg(textos::Numero(Grupos)))) << qPrintable(rotulo(*janela));
    // Every group once, in the run's order.
    QStringList lidos;
    for (int i = 0; i < contaLinhas(g); ++i)
        lidos << celula(g, i, QStringLiteral("Código de barras"));
    EXPECT_EQ(lidos.size(), Grupos);
    EXPECT_EQ(QSet<QString>(lidos.begin(), lidos.end()).size(), Grupos);
    EXPECT_EQ(lidos.first(), codbar(0));
    EXPECT_EQ(lidos.last(), codbar(Grupos - 1));
    g->scrollToBottom();
    QApplication::processEvents();
    EXPECT_FALSE(janela->carregando()) << "pediu mais depois do último grupo";
}

// The filter is a part of the barcode, as it is written: found on the server, beyond the pages read, never a pattern.
TEST_F(HistoricoGrande, OFiltroAchaNoServidorOsGruposAlemDaPrimeiraPagina)
{
    auto janela = abre();
    QTableView* g = janela->grupos;
    ASSERT_EQ(linhaDo(g, codbar(Grupos - 1)), -1);
    struct Caso {
        QString filtro;
        int grupos;
    };
    const Caso casos[] = {
        {codbar(Grupos - 1), 1},        {QStringLiteral("G0015"), Primeiro + Grupos - 1500},
        {QStringLiteral("G0005"), 100}, {QStringLiteral("G_0"), 0},
        {QStringLiteral("%"), 0},       {QString(), Pagina},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(qPrintable(caso.filtro));
        filtra(*janela, caso.filtro);
        ASSERT_EQ(contaLinhas(g), caso.grupos);
        for (int i = 0; i < contaLinhas(g); ++i)
            EXPECT_TRUE(celula(g, i, QStringLiteral("Código de barras")).contains(caso.filtro));
        if (caso.filtro.isEmpty())
            continue;
        const QString achados = caso.grupos == 0 ? QStringLiteral("nenhum")
            : caso.grupos == 1                   ? QStringLiteral("1 grupo")
                                                 : QStringLiteral("%1 grupos").arg(caso.grupos);
        EXPECT_TRUE(rotulo(*janela).endsWith(QStringLiteral(": com \"%1\" no código de barras, %2 (a execução tem %3 grupos).")
                                                 .arg(caso.filtro, achados, textos::Numero(Grupos))))
            << qPrintable(rotulo(*janela));
    }

    // A group found beyond the first page is undone from there.
    filtra(*janela, codbar(Grupos - 1));
    ASSERT_EQ(contaLinhas(g), 1);
    g->selectRow(0);
    const QStringList perguntas = aperta(*janela, janela->desfazerGrupo, {true, true, true});
    ASSERT_EQ(perguntas.size(), 3);
    EXPECT_TRUE(perguntas[0].contains(QStringLiteral("código de barras \"%1\" da execução %2").arg(codbar(Grupos - 1)).arg(rodada_)))
        << qPrintable(perguntas[0]);
    EXPECT_EQ(produtos(codbar(Grupos - 1)), QStringLiteral("%1,%2").arg((Primeiro + Grupos - 1) * 2).arg((Primeiro + Grupos - 1) * 2 + 1));
    ASSERT_EQ(contaLinhas(g), 1);
    EXPECT_EQ(celula(g, 0, QStringLiteral("Desfeito")), QStringLiteral("sim"));
    EXPECT_EQ(celula(janela->rodadas, 0, QStringLiteral("Desfeitos")), QStringLiteral("1"));
}

// Escape during an undo of more groups than a chunk: yes stops it once the chunk in hand is done. The groups of that
// chunk are undone whole, the others left merged; the window says how far it went, its summary shown whole, and a
// second undo finishes the run.
TEST_F(HistoricoGrande, DesfazimentoParadoEntreBlocosDeixaCadaBlocoInteiro)
{
    auto janela = abre();
    // The first chunk (the run's last groups) waits on the survivor of the very last group until the stop is asked.
    auto trava = conecta();
    std::optional<dados::Transacao> transacao(std::in_place, *trava);
    trava->executa(QStringLiteral("select cod from mercador where cod = %1 for update").arg((Primeiro + Grupos - 1) * 2 + 1));
    {
        Respostas r({true, true, true});
        janela->desfazerExecucao->click();
        EXPECT_TRUE(r.esgotadas());
    }
    ASSERT_TRUE(janela->desfazendo());
    ASSERT_TRUE(espera(
        [&] {
            return valor(QStringLiteral(
                       "select count(*) from pg_stat_activity where datname = current_database() and wait_event_type = 'Lock'"))
                == QStringLiteral("1");
        },
        10000));
    QStringList perguntas;
    {
        RespondeModais sim([&](QWidget* w) {
            auto* m = qobject_cast<TfMen*>(w);
            ASSERT_NE(m, nullptr);
            perguntas << m->Label1->text();
            m->sim->click();
        });
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(janela.get(), &esc);
        EXPECT_TRUE(janela->situacao->text().startsWith(QStringLiteral("Parando"))) << qPrintable(janela->situacao->text());
        transacao.reset();
        ASSERT_TRUE(espera([&] { return !janela->desfazendo(); }, 30000));
    }
    esperaLeitura(*janela);
    EXPECT_EQ(perguntas, QStringList{PerguntaParadaDesfazer});

    // Every group is either undone with its products back, or still merged: never a part of one.
    const QString inteiros
        = QStringLiteral(
              "select count(*) filter (where g.desfeito is not null) || '/' || count(*) filter (where (g.desfeito is not null) <>"
              " exists (select 1 from mercador m where m.codbar = g.codbar and m.cod <> g.sobrevivente)) from mesclagem.grupo g where "
              "g.rodada = %1")
              .arg(rodada_);
    const QStringList desfeitos = valor(inteiros).split(u'/');
    ASSERT_EQ(desfeitos.size(), 2);
    const int quantos = desfeitos[0].toInt();
    EXPECT_GT(quantos, 0);
    EXPECT_LT(quantos, Grupos);
    EXPECT_EQ(desfeitos[1], QStringLiteral("0")) << "grupo desfeito pela metade";
    const QString parou = QStringLiteral("interrompido a pedido depois de %1 de %2 códigos de barras do diário")
                              .arg(textos::Numero(quantos), textos::Numero(Grupos));
    EXPECT_TRUE(janela->resultado->toPlainText().contains(parou)) << qPrintable(janela->resultado->toPlainText());
    // The stopped undo's figure is the journal's, in the summary and in the list of runs alike.
    EXPECT_EQ(Figuras(janela->resultado->toPlainText()).value(textos::nomes::GruposDesfeitos), textos::Numero(quantos))
        << qPrintable(janela->resultado->toPlainText());
    EXPECT_TRUE(janela->resultado->toPlainText().endsWith(QStringLiteral("verificação: não foi feita (desfazimento interrompido)")))
        << qPrintable(janela->resultado->toPlainText());
    EXPECT_TRUE(janela->situacao->text().startsWith(QStringLiteral("Desfazimento interrompido a pedido")))
        << qPrintable(janela->situacao->text());
    // The whole summary in sight: nothing to scroll down to, its last line above any horizontal bar.
    QApplication::processEvents();
    EXPECT_EQ(janela->resultado->verticalScrollBar()->maximum(), 0) << "a última linha do resumo ficou cortada";
    EXPECT_EQ(celula(janela->rodadas, 0, QStringLiteral("Estado")), QStringLiteral("desfeita em parte"));
    EXPECT_EQ(celula(janela->rodadas, 0, QStringLiteral("Desfeitos")), textos::Numero(quantos));
    EXPECT_TRUE(janela->fechar->isEnabled());

    // A second undo takes the rest.
    aperta(*janela, janela->desfazerExecucao, {true, true, true});
    EXPECT_EQ(valor(inteiros), QStringLiteral("%1/0").arg(Grupos));
}

// While the server takes its time over a page, the window goes on: its events run, it says it is reading, and a newer
// filter supersedes the one waiting.
TEST_F(HistoricoGrande, AJanelaSegueRespondendoEnquantoLeOsGrupos)
{
    auto janela = abre();
    auto trava = conecta();
    std::optional<dados::Transacao> transacao(std::in_place, *trava);
    trava->executa(QStringLiteral("lock table mesclagem.grupo in access exclusive mode"));

    janela->filtro->setText(QStringLiteral("G0005"));
    ASSERT_TRUE(espera([&] { return janela->carregando(); }, 5000));
    int batidas = 0;
    QTimer relogio;
    QObject::connect(&relogio, &QTimer::timeout, [&] { ++batidas; });
    relogio.start(20);
    EXPECT_TRUE(espera([&] { return batidas >= 10; }, 5000)) << "a janela parou enquanto lia";
    EXPECT_TRUE(janela->carregando());
    EXPECT_TRUE(rotulo(*janela).endsWith(QStringLiteral("carregando..."))) << qPrintable(rotulo(*janela));
    EXPECT_EQ(contaLinhas(janela->grupos), 0);
    janela->filtro->setText(codbar(Grupos - 1));
    EXPECT_TRUE(espera([&] { return batidas >= 40; }, 5000));
    EXPECT_TRUE(janela->carregando());

    transacao.reset();
    esperaFiltro(*janela, codbar(Grupos - 1));
    ASSERT_EQ(contaLinhas(janela->grupos), 1);
    EXPECT_EQ(celula(janela->grupos, 0, QStringLiteral("Código de barras")), codbar(Grupos - 1));
    EXPECT_TRUE(rotulo(*janela).contains(codbar(Grupos - 1))) << qPrintable(rotulo(*janela));
}

class HistoricoNaJanelaPrincipal : public BancoTeste {
protected:
    void SetUp() override
    {
        BancoTeste::SetUp();
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(pasta_.isValid());
        janela_.Edit1->setText(pasta_.path());
        janela_.show();
    }
    QTemporaryDir pasta_;
    TForm1 janela_;
};

TEST_F(HistoricoNaJanelaPrincipal, AbreOHistoricoDoBancoDaPastaSobreAJanela)
{
    escreveConfig(pasta_.path(), servidor(), nomeBanco());
    janela_.btHistorico->click();
    QPointer<JanelaDiario> historico = janela_.findChild<JanelaDiario*>();
    ASSERT_FALSE(historico.isNull());
    EXPECT_TRUE(historico->isVisible());
    // A merge must not start beside an undo.
    EXPECT_NE(historico->windowModality(), Qt::NonModal);
    // Over the main window and whole on the screen.
    EXPECT_TRUE(janela_.screen()->availableGeometry().contains(historico->frameGeometry()));
    EXPECT_TRUE(historico->frameGeometry().contains(janela_.frameGeometry().center()));
    EXPECT_EQ(contaLinhas(historico->rodadas), 0);
    historico->fechar->click();
    EXPECT_TRUE(espera([&] { return historico.isNull(); }));
}

TEST_F(HistoricoNaJanelaPrincipal, PastaSemConfiguracaoDizOQueConferirSemAbrirOHistorico)
{
    QStringList vistos;
    {
        RespondeModais respostas(nullptr);
        janela_.btHistorico->click();
        vistos = respostas.vistos();
    }
    ASSERT_EQ(vistos.size(), 1);
    EXPECT_TRUE(vistos.first().contains(QStringLiteral("config.ini"))) << qPrintable(vistos.first());
    EXPECT_EQ(janela_.findChild<JanelaDiario*>(), nullptr);
}

} // namespace
