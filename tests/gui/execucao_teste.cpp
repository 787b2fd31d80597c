#include "app/core/dados/ConexaoBanco.h"
#include "app/core/dados/geral.h"
#include "app/core/diario/Esquema.h"
#include "app/core/textos/Textos.h"
#include "app/gui/Gauge.h"
#include "app/gui/JanelaDiario.h"
#include "app/gui/JanelaPrevia.h"
#include "app/gui/ObservadorJanela.h"
#include "app/gui/Unit1.h"
#include "common/Inis.h"
#include "common/Men.h"
#include "common/MenBotao.h"
#include "common/MenRotulo.h"

#include "referencia/ConexaoTeste.h"
#include "tests/falhas/Invariantes.h"
#include "tests/support/BancoTeste.h"
#include "tests/support/CenarioFalha.h"
#include "tests/support/Figuras.h"
#include "tests/support/Modal.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <functional>

using dados::ArquivoConfiguracaoFerramenta;
using dados::Conexao;
using dados::LocalSistema;

namespace {

const QString Pergunta1 = QStringLiteral("Faça Backup antes, pois se perder nao tera volta, continuar");
const QString Pergunta2 = QStringLiteral("Confirme se o backup esta certinho abra ele no winzip, continuar?");
const QString Pergunta3 = QStringLiteral("Ultima oportunidade de voltar, continuar?");
const QString TextoPronto = QStringLiteral("favor conferir o estoque em cadastro de produto > manutencao > estoque > conferir > todos");

// One answer per expected window, in order: Sim, Não or OK on a message window, or closing the error box.
enum class Resposta { Sim, Nao, Ok, FechaErro };

struct Visto {
    QString titulo;
    QString texto;
    quint16 imagem = 0;
    quint16 botoes = 0;
    bool caixaDeErro = false;
    QString legendaDaJanela; // the main window's caption at that moment
    int maximoGauge = -1;
    int posicaoGauge = -1;
    QStringList linhas;
};

class Roteiro {
public:
    Roteiro(TForm1& janela, std::deque<Resposta> respostas)
        : janela_(janela), respostas_(std::move(respostas)), responde_([this](QWidget* w) { atende(w); })
    {}
    const std::vector<Visto>& vistos() const { return vistos_; }
    bool esgotado() const { return respostas_.empty(); }

private:
    void atende(QWidget* w)
    {
        Visto v;
        v.legendaDaJanela = janela_.windowTitle();
        v.maximoGauge = janela_.Gauge1->MaxValue();
        v.posicaoGauge = janela_.Gauge1->Progress();
        for (int i = 0; i < janela_.lb->count(); ++i)
            v.linhas << janela_.lb->item(i)->text();
        if (auto* m = qobject_cast<TfMen*>(w)) {
            v.titulo = m->Label3->text();
            v.texto = m->Label1->text();
            v.imagem = m->imagem;
            v.botoes = m->botoes;
        } else if (auto* caixa = qobject_cast<QMessageBox*>(w)) {
            v.caixaDeErro = caixa->icon() == QMessageBox::Critical;
            v.texto = caixa->text();
        }
        vistos_.push_back(v);
        if (respostas_.empty()) {
            ADD_FAILURE() << "janela a mais: " << qPrintable(textosDe(w));
            return;
        }
        const Resposta r = respostas_.front();
        respostas_.pop_front();
        auto* m = qobject_cast<TfMen*>(w);
        switch (r) {
        case Resposta::Sim:
            ASSERT_NE(m, nullptr);
            m->sim->click();
            break;
        case Resposta::Nao:
            ASSERT_NE(m, nullptr);
            m->nao->click();
            break;
        case Resposta::Ok:
            ASSERT_NE(m, nullptr);
            m->ok->click();
            break;
        case Resposta::FechaErro:
            ASSERT_EQ(m, nullptr);
            w->close();
            break;
        }
    }

    TForm1& janela_;
    std::deque<Resposta> respostas_;
    std::vector<Visto> vistos_;
    RespondeModais responde_;
};

// A real click: press and release of the left button in the middle of the button.
void clica(QPushButton* b)
{
    const QPoint meio = b->rect().center();
    QMouseEvent aperta(QEvent::MouseButtonPress, QPointF(meio), QPointF(b->mapToGlobal(meio)), Qt::LeftButton, Qt::LeftButton,
                       Qt::NoModifier);
    QApplication::sendEvent(b, &aperta);
    QMouseEvent solta(QEvent::MouseButtonRelease, QPointF(meio), QPointF(b->mapToGlobal(meio)), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(b, &solta);
}

const QString LinhaRegistro = QStringLiteral("Registro desta execução:");

// The run log that the list's last two lines name, read whole; empty when they name none in the user's data folder.
QString registroNoFim(const QStringList& lista)
{
    const QString pasta = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/mesclar-produtos/");
    if (lista.size() < 2 || lista[lista.size() - 2] != LinhaRegistro || !lista.last().startsWith(pasta)
        || !lista.last().endsWith(QStringLiteral(".log")))
        return {};
    QFile f(lista.last());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QStringList linhasDe(const QListWidget* lista)
{
    QStringList linhas;
    for (int i = 0; i < lista->count(); ++i)
        linhas << lista->item(i)->text();
    return linhas;
}

void confirmacoes(const std::vector<Visto>& vistos, size_t de, size_t quantas)
{
    const QString perguntas[] = {Pergunta1, Pergunta2, Pergunta3};
    ASSERT_GE(vistos.size(), de + quantas);
    for (size_t i = 0; i < quantas; ++i) {
        const Visto& v = vistos[de + i];
        EXPECT_EQ(v.titulo, QStringLiteral("Excluindo informações"));
        EXPECT_EQ(v.texto, perguntas[i]);
        EXPECT_EQ(v.imagem, 2);
        EXPECT_EQ(v.botoes, 3);
    }
}

class ExecucaoDaJanela : public BancoTeste {
protected:
    void SetUp() override
    {
        BancoTeste::SetUp();
        // The window closing at the end of a run must not stop the test program's later event loops.
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(pasta_.isValid());
        LocalSistema = QStringLiteral("antes");
        janela_.show();
    }

    // Three products: 1 and 2 share a barcode (with a trailing blank, as typed in the box) in two colours, 3 stands
    // alone; product 1 has an order item.
    void carregaLoja()
    {
        executa(QStringLiteral("insert into mercador (cod, codbar, codpad, codtam, filtro, mer) values "
                               "(1, '789 ', 'AZ', null, 1, 'camisa azul'), (2, '789 ', 'VM', null, 1, 'camisa vermelha'), "
                               "(3, '555', null, null, 1, 'meia');"
                               "insert into itepedsa (codmer, qua) values (1, 2);"
                               "insert into itetabpr (codtabpre, codmer, valven) values (1, 1, 9.9), (1, 2, 9.9);"));
    }

    QTemporaryDir pasta_;
    TForm1 janela_;
};

TEST_F(ExecucaoDaJanela, NaoNaSegundaConfirmacaoParaTudo)
{
    carregaLoja();
    escreveConfig(pasta_.path(), servidor(), nomeBanco());
    janela_.Edit1->setText(pasta_.path());
    Roteiro roteiro(janela_, {Resposta::Sim, Resposta::Nao});
    clica(janela_.Button1);

    EXPECT_TRUE(roteiro.esgotado());
    ASSERT_EQ(roteiro.vistos().size(), 2u) << "a terceira confirmação foi mostrada";
    confirmacoes(roteiro.vistos(), 0, 2);
    EXPECT_EQ(LocalSistema, QStringLiteral("antes"));
    EXPECT_EQ(Conexao, nullptr);
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador")), QStringLiteral("3"));
    EXPECT_TRUE(janela_.isVisible());
    EXPECT_TRUE(janela_.centralWidget()->isEnabled());
}

// Barcodes that name no product: how many a whole run leaves out is said in the list before the questions, whose texts
// stay as they were, and again in the summary; with the barcode in Ref nothing is left out, and nothing is said.
TEST_F(ExecucaoDaJanela, CodigosGenericosDitosNaListaAntesDasPerguntas)
{
    carregaLoja();
    executa(QStringLiteral("insert into mercador (cod, codbar, filtro, mer) values (11, 'SEM GTIN', 1, 'parafuso'),"
                           " (12, 'SEM GTIN', 1, 'detergente'), (13, 'SEM GTIN', 1, 'doce'), (21, '0000000000000', 1, 'fita'),"
                           " (22, '0000000000000', 1, 'queijo')"));
    escreveConfig(pasta_.path(), servidor(), nomeBanco());
    janela_.Edit1->setText(pasta_.path());
    const QString aviso = QStringLiteral("2 códigos de barras genéricos (SEM GTIN, só zeros ou um dígito repetido) não dizem qual é o "
                                         "produto e ficam de fora: os produtos deles não serão mesclados (Prévia lista cada um; Ref "
                                         "mescla um pelo nome).");
    {
        Roteiro roteiro(janela_, {Resposta::Nao});
        clica(janela_.Button1);
        EXPECT_TRUE(roteiro.esgotado());
        ASSERT_EQ(roteiro.vistos().size(), 1u);
        confirmacoes(roteiro.vistos(), 0, 1);
        EXPECT_EQ(roteiro.vistos()[0].linhas, QStringList{aviso});
    }
    janela_.lb->clear();
    janela_.eCodBar->setText(QStringLiteral("SEM GTIN"));
    {
        Roteiro roteiro(janela_, {Resposta::Sim, Resposta::Nao});
        clica(janela_.Button1);
        ASSERT_EQ(roteiro.vistos().size(), 2u);
        confirmacoes(roteiro.vistos(), 0, 2);
        EXPECT_TRUE(roteiro.vistos()[0].linhas.isEmpty()) << qPrintable(roteiro.vistos()[0].linhas.join(u'\n'));
    }
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador")), QStringLiteral("8"));

    janela_.lb->clear();
    janela_.eCodBar->clear();
    Roteiro roteiro(janela_, {Resposta::Sim, Resposta::Sim, Resposta::Sim, Resposta::Ok});
    clica(janela_.Button1);
    ASSERT_EQ(roteiro.vistos().size(), 4u);
    confirmacoes(roteiro.vistos(), 0, 3);
    const QStringList& linhas = roteiro.vistos()[3].linhas;
    ASSERT_FALSE(linhas.isEmpty());
    EXPECT_EQ(linhas.first(), aviso);
    EXPECT_TRUE(linhas.contains(QStringLiteral("  Códigos de barras genéricos deixados de fora (não mesclados): 2")))
        << qPrintable(linhas.join(u'\n'));
    EXPECT_EQ(valor(QStringLiteral("select string_agg(cod || ':' || filtro, ',' order by cod) from mercador where cod > 10")),
              QStringLiteral("11:1,12:1,13:1,21:1,22:1"));
}

// The focused "Executar" answers Enter and Return as well as Space, as on the store's desktop.
TEST_F(ExecucaoDaJanela, TeclaNoExecutarComecaARodada)
{
    carregaLoja();
    escreveConfig(pasta_.path(), servidor(), nomeBanco());
    janela_.Edit1->setText(pasta_.path());
    for (const Qt::Key tecla : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(tecla);
        janela_.activateWindow();
        janela_.Button1->setFocus();
        Roteiro roteiro(janela_, {Resposta::Nao});
        QKeyEvent aperta(QEvent::KeyPress, tecla, Qt::NoModifier);
        QApplication::sendEvent(janela_.Button1, &aperta);
        QKeyEvent solta(QEvent::KeyRelease, tecla, Qt::NoModifier);
        QApplication::sendEvent(janela_.Button1, &solta);
        EXPECT_TRUE(roteiro.esgotado());
        confirmacoes(roteiro.vistos(), 0, 1);
    }
}

// A barcode box of blanks names no barcode: refused before any question, instead of merging every barcode.
TEST_F(ExecucaoDaJanela, CaixaDoCodigoSoComEspacosERecusada)
{
    carregaLoja();
    escreveConfig(pasta_.path(), servidor(), nomeBanco());
    janela_.Edit1->setText(pasta_.path());
    janela_.eCodBar->setText(QStringLiteral(" \t "));
    Roteiro roteiro(janela_, {Resposta::FechaErro});
    clica(janela_.Button1);
    EXPECT_TRUE(roteiro.esgotado());
    ASSERT_EQ(roteiro.vistos().size(), 1u);
    EXPECT_TRUE(roteiro.vistos()[0].texto.contains(QStringLiteral("só tem espaços"))) << roteiro.vistos()[0].texto.toStdString();
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador")), QStringLiteral("3"));
}

// The whole road: the three questions, the merge of the 789 pair with colour disregarded, the closing message once,
// then the window closes.
TEST_F(ExecucaoDaJanela, ExecucaoCompletaMesclaMostraProntoEFecha)
{
    carregaLoja();
    executa(QStringLiteral("drop table itedev"));
    // The path box is taken as typed, trailing blank included.
    const QString local = pasta_.path() + QStringLiteral("/loja ");
    escreveConfig(local, servidor(), nomeBanco());
    janela_.Edit1->setText(local);
    janela_.cbCor->setChecked(true);
    janela_.eCodBar->setText(QStringLiteral("789 "));
    Roteiro roteiro(janela_, {Resposta::Sim, Resposta::Sim, Resposta::Sim, Resposta::Ok});
    clica(janela_.Button1);

    EXPECT_TRUE(roteiro.esgotado());
    ASSERT_EQ(roteiro.vistos().size(), 4u);
    confirmacoes(roteiro.vistos(), 0, 3);
    const Visto& pronto = roteiro.vistos()[3];
    EXPECT_EQ(pronto.titulo, QStringLiteral("pronto"));
    EXPECT_EQ(pronto.texto, TextoPronto);
    EXPECT_EQ(pronto.imagem, 4);
    EXPECT_EQ(pronto.botoes, 1);
    // What the window showed of the run while the closing message was up.
    EXPECT_EQ(pronto.legendaDaJanela, QStringLiteral("Ref: 789 "));
    EXPECT_EQ(pronto.maximoGauge, 1);
    EXPECT_EQ(pronto.posicaoGauge, 1);
    // The "erro:" lines, then the run's numbers as the terminal prints them.
    ASSERT_GE(pronto.linhas.size(), 3);
    EXPECT_EQ(pronto.linhas[0], QStringLiteral("erro:IteDev 1"));
    EXPECT_EQ(pronto.linhas[1], QStringLiteral("Resumo:"));
    // Named as the preview names them; the journal's line points at the window's own button.
    for (const char* linha :
         {"  Códigos de barras examinados: 1", "  Grupos com duplicados mesclados: 1", "  Produtos excluídos (duplicados): 1",
          "    Itens de pedidos de saída: 1", "  Preços apagados: 1", "  Códigos de barras extras incluídos: 1", "  Filtros alterados: 1",
          "  Linhas de erro: 1", "  Diário: execução 1 (para desfazer: botão Histórico)"})
        EXPECT_TRUE(pronto.linhas.contains(QString::fromUtf8(linha))) << linha << "\n" << qPrintable(pronto.linhas.join(u'\n'));
    for (const QString& l : pronto.linhas)
        EXPECT_FALSE(l.contains(QStringLiteral("--"))) << "sintaxe de linha de comando na janela: " << qPrintable(l);
    EXPECT_TRUE(pronto.linhas[pronto.linhas.size() - 3].startsWith(QStringLiteral("  Tempo: "))) << qPrintable(pronto.linhas.join(u'\n'));
    // Last, where the run's log is: the window's run, its options, what it did and how it ended.
    const QString registro = registroNoFim(pronto.linhas);
    ASSERT_FALSE(registro.isEmpty()) << qPrintable(pronto.linhas.join(u'\n'));
    for (const QString& linha :
         QStringList{QStringLiteral("Programa: janela"), QStringLiteral("Pasta de instalação: ") + local,
                     QStringLiteral("Banco de dados: ") + nomeBanco(), QStringLiteral("Usuário do banco: postgres"),
                     QStringLiteral("Opções: tirar as cores: sim; tirar os tamanhos: não; código de barras: \"789 \"; "
                                    "grupos com duplicados por lote: 10000"),
                     QStringLiteral("erro:IteDev 1"), QStringLiteral("  Produtos excluídos (duplicados): 1"),
                     QStringLiteral("Resultado: concluída")})
        EXPECT_TRUE(registro.split(u'\n').contains(linha)) << qPrintable(linha) << "\n" << qPrintable(registro);

    EXPECT_FALSE(janela_.isVisible());
    EXPECT_EQ(LocalSistema, local);

    EXPECT_EQ(linhas(QStringLiteral("select cod, coalesce(codpad, 'nulo'), filtro from mercador order by cod")),
              (QList<QStringList>{{QStringLiteral("2"), QString(), QStringLiteral("0")},
                                  {QStringLiteral("3"), QStringLiteral("nulo"), QStringLiteral("1")}}));
    EXPECT_EQ(linhas(QStringLiteral("select codbar, codmer from mercodbar")),
              (QList<QStringList>{{QStringLiteral("000001"), QStringLiteral("2")}}));
    EXPECT_EQ(valor(QStringLiteral("select string_agg(codmer::text, ',') from itepedsa")), QStringLiteral("2"));
    EXPECT_EQ(valor(QStringLiteral("select string_agg(codmer::text, ',') from itetabpr")), QStringLiteral("2"));
}

// A data folder that cannot hold the log: the list says so at once, and the run goes on to its end.
TEST_F(ExecucaoDaJanela, RegistroQueNaoPodeSerGravadoNaoParaAMesclagem)
{
    carregaLoja();
    escreveConfig(pasta_.path(), servidor(), nomeBanco());
    janela_.Edit1->setText(pasta_.path());
    janela_.cbCor->setChecked(true);
    // Not permissions: the tests may run as root. A file where the folder should be stops anyone.
    const QByteArray dados = qgetenv("XDG_DATA_HOME");
    const QString arquivo = pasta_.filePath(QStringLiteral("um-arquivo"));
    QFile f(arquivo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    qputenv("XDG_DATA_HOME", arquivo.toUtf8());
    Roteiro roteiro(janela_, {Resposta::Sim, Resposta::Sim, Resposta::Sim, Resposta::Ok});
    clica(janela_.Button1);
    qputenv("XDG_DATA_HOME", dados);

    EXPECT_TRUE(roteiro.esgotado());
    ASSERT_EQ(roteiro.vistos().size(), 4u);
    const Visto& pronto = roteiro.vistos()[3];
    EXPECT_EQ(pronto.titulo, QStringLiteral("pronto"));
    ASSERT_FALSE(pronto.linhas.isEmpty());
    EXPECT_TRUE(pronto.linhas.first().startsWith(QStringLiteral("Não foi possível gravar o registro da execução em ") + arquivo
                                                 + QStringLiteral("/mesclar-produtos (")))
        << qPrintable(pronto.linhas.join(u'\n'));
    EXPECT_EQ(pronto.linhas.filter(QStringLiteral("registro da execução")).size(), 1) << qPrintable(pronto.linhas.join(u'\n'));
    EXPECT_TRUE(pronto.linhas.filter(LinhaRegistro).isEmpty());
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador")), QStringLiteral("2"));
}

// What fails before anything is asked (a folder that is not there, a server that cannot be reached) is said at once,
// without the questions: one line in the list saying why, the error box with the whole text, the caption and gauge of
// the last run gone, the window left as it was; the next click says it again.
TEST_F(ExecucaoDaJanela, FalhaAntesDasPerguntasDizPorQueSemPerguntar)
{
    carregaLoja();
    const struct {
        const char* nome;
        QString pasta;
        QString servidor; // empty: no config.ini written
        QString linha; // the list's line
    } casos[] = {
        {"pasta_inexistente",
         pasta_.filePath(QStringLiteral("nao-existe")),
         {},
         QStringLiteral("falhou: A pasta do sistema %1 não existe ou não pode ser aberta.")
             .arg(pasta_.filePath(QStringLiteral("nao-existe")))},
        {"servidor_inacessivel", pasta_.path(), QStringLiteral("/nonexistent-mesclar"),
         QStringLiteral("falhou: O servidor do banco de dados /nonexistent-mesclar não respondeu na porta 5432.")},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        if (!caso.servidor.isEmpty())
            escreveConfig(caso.pasta, caso.servidor, nomeBanco());
        janela_.Edit1->setText(caso.pasta);
        // As the last run left them.
        janela_.setWindowTitle(QStringLiteral("Ref: 7890000013860"));
        janela_.Gauge1->setMaxValue(4);
        janela_.Gauge1->setProgress(4);
        for (int vez = 0; vez < 2; ++vez) {
            janela_.lb->clear();
            Roteiro roteiro(janela_, {Resposta::FechaErro});
            clica(janela_.Button1);
            EXPECT_TRUE(roteiro.esgotado());
            ASSERT_EQ(roteiro.vistos().size(), 1u) << "perguntou antes de dizer a falha";
            const Visto& erro = roteiro.vistos()[0];
            EXPECT_TRUE(erro.caixaDeErro);
            EXPECT_TRUE(erro.texto.startsWith(caso.linha.mid(8))) << qPrintable(erro.texto);
            EXPECT_EQ(erro.linhas, QStringList{caso.linha});
            EXPECT_EQ(erro.legendaDaJanela, QStringLiteral("Form1"));
            EXPECT_EQ(erro.posicaoGauge, 0);
        }
        EXPECT_TRUE(janela_.isVisible());
        EXPECT_TRUE(janela_.centralWidget()->isEnabled());
        EXPECT_EQ(LocalSistema, QStringLiteral("antes"));
    }
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador")), QStringLiteral("3"));
}

// A run that would change nothing says so in the list instead of its questions, and leaves no journal run behind.
TEST_F(ExecucaoDaJanela, NadaAMesclarDizSemPerguntarNemGravarNoDiario)
{
    // Already merged: one product per barcode, filters already as a run leaves them.
    executa(QStringLiteral("insert into mercador (cod, codbar, codpad, filtro, mer) values (1, '789', 'AZ', 0, 'camisa azul'),"
                           " (2, '789', 'VM', 0, 'camisa vermelha'), (3, '555', null, 0, 'meia')"));
    escreveConfig(pasta_.path(), servidor(), nomeBanco());
    janela_.Edit1->setText(pasta_.path());
    const QString nadaFeito = QStringLiteral("Nada foi feito, e nenhuma execução foi gravada no diário.");
    const struct {
        const char* codbar;
        QStringList linhas;
    } casos[] = {
        {"", {QStringLiteral("Nada a mesclar: nenhum código de barras tem produtos duplicados."), nadaFeito}},
        {"999",
         {QStringLiteral("Nada a mesclar: nenhum produto tem o código de barras \"999\"."),
          QStringLiteral("Confira o código de barras digitado em Ref."), nadaFeito}},
        {"555",
         {QStringLiteral("Nada a mesclar: o código de barras \"555\" não tem duplicados:"), QStringLiteral("ele tem um produto só."),
          nadaFeito}},
        {"789",
         {QStringLiteral("Nada a mesclar: o código de barras \"789\" não tem duplicados:"),
          QStringLiteral("os 2 produtos dele diferem na cor ou no tamanho."), nadaFeito}},
    };
    const QString loja = QStringLiteral("select string_agg(concat_ws(':', cod, codbar, codpad, filtro), ',' order by cod) from mercador");
    const QString antes = valor(loja);
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.codbar);
        janela_.lb->clear();
        janela_.eCodBar->setText(QString::fromUtf8(caso.codbar));
        Roteiro roteiro(janela_, {});
        clica(janela_.Button1);
        EXPECT_TRUE(roteiro.vistos().empty());
        EXPECT_EQ(linhasDe(janela_.lb), caso.linhas);
        EXPECT_TRUE(janela_.isVisible());
        EXPECT_TRUE(janela_.centralWidget()->isEnabled());
    }
    EXPECT_EQ(valor(QStringLiteral("select to_regnamespace('mesclagem') is null")), QStringLiteral("t"));
    EXPECT_EQ(valor(loja), antes);
    // Colours taken away, the 789 pair is a group with duplicates again: the questions come.
    janela_.eCodBar->setText(QStringLiteral("789"));
    janela_.cbCor->setChecked(true);
    Roteiro roteiro(janela_, {Resposta::Nao});
    clica(janela_.Button1);
    EXPECT_TRUE(roteiro.esgotado());
    confirmacoes(roteiro.vistos(), 0, 1);
}

// A failure in the middle of the merge: the window keeps the caption, gauge and list as the run left them, showing the
// last group written, never the one rolled back.
TEST_F(ExecucaoDaJanela, FalhaNoMeioGuardaLegendaGaugeELista)
{
    carregaLoja();
    executa(QStringLiteral("drop table itedev;"
                           "create function recusa() returns trigger language plpgsql as "
                           "$$ begin raise exception 'exclusão recusada'; end $$;"
                           "create trigger recusa before delete on mercador for each row execute procedure recusa();"));
    escreveConfig(pasta_.path(), servidor(), nomeBanco());
    janela_.Edit1->setText(pasta_.path());
    janela_.cbCor->setChecked(true);
    janela_.lb->addItem(QStringLiteral("erro:IteDev 7")); // left by an earlier run
    Roteiro roteiro(janela_, {Resposta::Sim, Resposta::Sim, Resposta::Sim, Resposta::FechaErro});
    clica(janela_.Button1);

    ASSERT_EQ(roteiro.vistos().size(), 4u);
    const Visto& erro = roteiro.vistos()[3];
    EXPECT_TRUE(erro.caixaDeErro);
    EXPECT_TRUE(erro.texto.contains(QStringLiteral("exclusão recusada"))) << qPrintable(erro.texto);
    EXPECT_TRUE(janela_.isVisible());
    // "555" went through; "789 " failed and was rolled back.
    EXPECT_EQ(janela_.windowTitle(), QStringLiteral("Ref: 555"));
    EXPECT_EQ(janela_.Gauge1->MaxValue(), 2);
    EXPECT_EQ(janela_.Gauge1->Progress(), 1);
    ASSERT_GE(janela_.lb->count(), 1);
    EXPECT_EQ(janela_.lb->item(0)->text(), QStringLiteral("erro:IteDev 7"));
    // No summary of a run that did not finish; where its log is, before the error box.
    EXPECT_TRUE(janela_.lb->findItems(QStringLiteral("Resumo:"), Qt::MatchExactly).isEmpty());
    // One line says why, before where the log is.
    ASSERT_GE(erro.linhas.size(), 3);
    EXPECT_TRUE(erro.linhas[erro.linhas.size() - 3].startsWith(QStringLiteral("falhou: "))) << qPrintable(erro.linhas.join(u'\n'));
    EXPECT_TRUE(erro.linhas[erro.linhas.size() - 3].contains(QStringLiteral("exclusão recusada"))) << qPrintable(erro.linhas.join(u'\n'));
    const QString registro = registroNoFim(erro.linhas);
    EXPECT_TRUE(registro.contains(QStringLiteral("\nResultado: falhou: "))) << qPrintable(registro);
    EXPECT_TRUE(registro.contains(QStringLiteral("exclusão recusada"))) << qPrintable(registro);
    EXPECT_TRUE(registro.contains(
        QStringLiteral("\nGravado antes da falha: Grupos com duplicados mesclados: 0; Produtos excluídos (duplicados): 0.")))
        << qPrintable(registro);
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador")), QStringLiteral("3"));
    // The run was journalled: what it wrote before the failure is named by its number, with how to undo it.
    const QString desfazer = QStringLiteral("O que a execução 1 gravou antes da falha continua no banco, no diário; para desfazer: "
                                            "--desfazer 1 na linha de comando, ou o botão Histórico na janela.");
    for (const QString& linha : {QStringLiteral("o que a execução 1 gravou antes da falha fica no banco, no diário"),
                                 QStringLiteral("para desfazer: botão Histórico, execução 1")})
        EXPECT_TRUE(erro.linhas.contains(linha)) << qPrintable(erro.linhas.join(u'\n'));
    EXPECT_TRUE(registro.contains(QStringLiteral("\nDiário: execução 1.\n"))) << qPrintable(registro);
    EXPECT_TRUE(registro.contains(u'\n' + desfazer + u'\n')) << qPrintable(registro);
}

class FalhaNaJanela : public ExecucaoDaJanela, public ::testing::WithParamInterface<CenarioFalha> {};

// The error box says, in Portuguese, what is wrong and what to check, and keeps the server's text below it.
TEST_P(FalhaNaJanela, CaixaDeErroDizOQueConferir)
{
    const CenarioFalha& caso = GetParam();
    const auto preparo = PreparaFalha(caso, pasta_.path(), servidor(), nomeBanco(), ArquivoConfiguracaoFerramenta());
    if (!preparo->senha.isEmpty())
        qputenv("PGPASSWORD", preparo->senha);
    janela_.Edit1->setText(pasta_.path());
    // What the folder or the connection refuses is said before the questions; the rest only the run meets.
    const bool antes
        = QStringList{QStringLiteral("arquivo_ausente"), QStringLiteral("database_vazio"), QStringLiteral("servidor_inacessivel"),
                      QStringLiteral("banco_inexistente"), QStringLiteral("senha_errada")}
              .contains(QLatin1String(caso.nome));
    std::deque<Resposta> respostas = {Resposta::FechaErro};
    if (!antes)
        respostas.insert(respostas.begin(), {Resposta::Sim, Resposta::Sim, Resposta::Sim});
    const size_t quantas = respostas.size();
    Roteiro roteiro(janela_, respostas);
    clica(janela_.Button1);
    qunsetenv("PGPASSWORD");

    ASSERT_EQ(roteiro.vistos().size(), quantas);
    const Visto& erro = roteiro.vistos().back();
    EXPECT_TRUE(erro.caixaDeErro);
    EXPECT_EQ(erro.linhas.filter(QStringLiteral("falhou: ")).size(), 1) << qPrintable(erro.linhas.join(u'\n'));
    EXPECT_TRUE(erro.texto.contains(caso.frase)) << qPrintable(erro.texto);
    EXPECT_TRUE(erro.texto.contains(caso.doServidor)) << qPrintable(erro.texto);
    EXPECT_TRUE(janela_.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Janela, FalhaNaJanela, ::testing::ValuesIn(CenariosFalha()),
                         [](const ::testing::TestParamInfo<CenarioFalha>& i) { return std::string(i.param.nome); });

const QString PerguntaParada = QStringLiteral("Parar a mesclagem? Os grupos já gravados ficam mesclados; o lote em andamento é desfeito.");

// Runs `acao` once, from the window's event loop, as soon as `condicao` holds.
class Quando : public QObject {
public:
    Quando(std::function<bool()> condicao, std::function<void()> acao) : condicao_(std::move(condicao)), acao_(std::move(acao))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (condicao_()) {
                timer_.stop();
                acao_();
                feito_ = true;
            }
        });
        timer_.start(20);
    }
    bool feito() const { return feito_; }

private:
    std::function<bool()> condicao_;
    std::function<void()> acao_;
    QTimer timer_;
    bool feito_ = false;
};

// A store of `grupos` pairs sharing a barcode, with a row in every item table, the price table and mercodbar for
// each product: big enough that a run takes some seconds and spans several batches.
QString lojaGrande(int grupos)
{
    QStringList sql = {
        QStringLiteral("insert into mercador (cod, codbar, filtro) select g * 10 + m, 'P' || g, 1"
                       " from generate_series(1, %1) g, generate_series(1, 2) m")
            .arg(grupos),
        QStringLiteral("insert into itetabpr (codtabpre, codmer, valven) select 1, cod, 9.90 from mercador"),
        QStringLiteral("insert into mercodbar (codbar, codmer) select 'X' || cod, cod from mercador"),
    };
    for (const char* t : {"itepedsa", "itepeden", "itedev", "itedevco", "itedifes", "itetrode", "itevenco"})
        sql << QStringLiteral("insert into %1 (codmer, qua) select cod, 1 from mercador").arg(QLatin1String(t));
    return sql.join(QStringLiteral(";\n")) + QStringLiteral(";\nanalyze");
}

enum class Momento { Agrupamento, EsperaDeBloqueio };
enum class Pedido { Escape, BotaoFechar };

struct CasoParada {
    const char* nome;
    Momento momento;
    Pedido pedido;
    bool para; // the answer to the question
};

void PrintTo(const CasoParada& c, std::ostream* os) { *os << c.nome; }

class ParadaDaJanela : public ExecucaoDaJanela, public ::testing::WithParamInterface<CasoParada> {
protected:
    static constexpr int Grupos = 3000;

    std::unique_ptr<dados::ConexaoPg> conecta() const { return ConectaTeste(servidor(), nomeBanco()); }
    bool esperandoBloqueio(dados::ConexaoPg& c) const
    {
        return c.executa(QStringLiteral("select count(*) from pg_stat_activity where datname = current_database()"
                                        " and wait_event_type = 'Lock'"))
                   .inteiro(0, 0)
            > 0;
    }
};

// Escape or the close box asks whether to stop; yes stops the run where it is, with every group whole or untouched,
// the window open and saying how far the run got; a second run finishes the merge. No lets the run go on.
TEST_P(ParadaDaJanela, PerguntaEParaDeixandoALojaConsistente)
{
    const CasoParada& caso = GetParam();
    executa(lojaGrande(Grupos));
    escreveConfig(pasta_.path(), servidor(), nomeBanco());
    janela_.Edit1->setText(pasta_.path());
    auto c = conecta();
    Invariantes inv(*c);

    // The run is held where the stop should land by a lock of another session: on mercador the grouping waits, on
    // itedevco the batch waits half-way through its steps.
    auto bloqueio = conecta();
    bloqueio->executa(QStringLiteral("begin"));
    bloqueio->executa(caso.momento == Momento::Agrupamento ? QStringLiteral("lock table mercador in access exclusive mode")
                                                           : QStringLiteral("lock table itedevco in access exclusive mode"));
    const auto chegou = [&] { return esperandoBloqueio(*c); };
    QElapsedTimer relogio;
    const Quando pede(chegou, [&] {
        relogio.start();
        if (caso.pedido == Pedido::Escape) {
            QKeyEvent tecla(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&janela_, &tecla);
        } else {
            janela_.close();
        }
    });
    std::deque<Resposta> respostas = {Resposta::Sim, Resposta::Sim, Resposta::Sim, caso.para ? Resposta::Sim : Resposta::Nao};
    if (!caso.para)
        respostas.push_back(Resposta::Ok); // "pronto"
    {
        // Without a stop the lock must go for the run to end.
        std::unique_ptr<Quando> solta;
        if (!caso.para)
            solta = std::make_unique<Quando>([&] { return pede.feito(); }, [&] { bloqueio->executa(QStringLiteral("rollback")); });
        Roteiro roteiro(janela_, respostas);
        clica(janela_.Button1);
        const qint64 ms = relogio.isValid() ? relogio.elapsed() : -1;
        EXPECT_TRUE(pede.feito());
        EXPECT_TRUE(roteiro.esgotado());
        ASSERT_GE(roteiro.vistos().size(), 4u);
        const Visto& pergunta = roteiro.vistos()[3];
        EXPECT_EQ(pergunta.texto, PerguntaParada);
        EXPECT_EQ(pergunta.botoes, 3);
        if (caso.para) {
            EXPECT_EQ(roteiro.vistos().size(), 4u) << "mensagem de fim depois da parada";
            // The question was answered at once; the rest is the stop itself.
            EXPECT_LT(ms, 3000);
        } else {
            EXPECT_EQ(roteiro.vistos().back().titulo, QStringLiteral("pronto"));
        }
    }
    if (caso.para)
        bloqueio->executa(QStringLiteral("rollback"));

    EXPECT_EQ(inv.violacoes(*c), QStringList());
    if (!caso.para) {
        EXPECT_FALSE(janela_.isVisible());
        EXPECT_EQ(inv.gruposPendentes(*c), 0);
        return;
    }
    EXPECT_TRUE(janela_.isVisible());
    EXPECT_TRUE(janela_.centralWidget()->isEnabled());
    const QStringList lista = linhasDe(janela_.lb);
    const QString registro = registroNoFim(lista);
    EXPECT_TRUE(registro.contains(QStringLiteral("\nResultado: interrompida a pedido"))) << qPrintable(registro);
    EXPECT_TRUE(registro.contains(QStringLiteral("verificação: não foi feita (execução interrompida)\n"))) << qPrintable(registro);
    // On the grouping nothing is counted yet; on the lock the one batch that holds the whole store rolls back whole.
    // Either way what was kept is shown as a finished run shows it, with the run's number in the journal.
    const QStringList esperadas = caso.momento == Momento::Agrupamento
        ? QStringList{QStringLiteral("interrompida antes do primeiro código de barras; nada foi gravado"),
                      QStringLiteral("o que foi gravado fica mesclado; execute de novo para concluir"),
                      QStringLiteral("  Diário: execução 1 (nada a desfazer)")}
        : QStringList{QStringLiteral("interrompida: 0 de %1 códigos de barras examinados; 0 grupos com duplicados mesclados, 0 "
                                     "produtos excluídos; o 1º código de barras ficou como estava")
                          .arg(textos::Numero(Grupos)),
                      QStringLiteral("o que foi gravado fica mesclado; execute de novo para concluir")};
    const qsizetype primeira = lista.indexOf(esperadas.first());
    ASSERT_GE(primeira, 0) << qPrintable(lista.join(u'\n'));
    EXPECT_EQ(lista.mid(primeira, esperadas.size()), esperadas);
    if (caso.momento == Momento::EsperaDeBloqueio) {
        for (const char* linha :
             {"  Diário: execução 1 (para desfazer: botão Histórico)", "  verificação: não foi feita (execução interrompida)"})
            EXPECT_TRUE(lista.contains(QString::fromUtf8(linha))) << linha << "\n" << qPrintable(lista.join(u'\n'));
        // What the window says the stopped run kept is what its log says, figure by figure.
        const QMap<QString, QString> daJanela = Figuras(lista.join(u'\n'));
        EXPECT_TRUE(daJanela.contains(textos::nomes::GruposMesclados)) << qPrintable(lista.join(u'\n'));
        EXPECT_EQ(daJanela, Figuras(registro)) << qPrintable(lista.join(u'\n')) << "\n" << qPrintable(registro);
    }
    EXPECT_EQ(inv.gruposPendentes(*c), Grupos);

    // A second run from the same window finishes the merge.
    Roteiro deNovo(janela_, {Resposta::Sim, Resposta::Sim, Resposta::Sim, Resposta::Ok});
    clica(janela_.Button1);
    EXPECT_TRUE(deNovo.esgotado());
    EXPECT_EQ(inv.violacoes(*c), QStringList());
    EXPECT_EQ(inv.gruposPendentes(*c), 0);
}

INSTANTIATE_TEST_SUITE_P(Janela, ParadaDaJanela,
                         ::testing::Values(CasoParada{"escape_no_agrupamento", Momento::Agrupamento, Pedido::Escape, true},
                                           CasoParada{"fechar_na_espera_de_bloqueio", Momento::EsperaDeBloqueio, Pedido::BotaoFechar, true},
                                           CasoParada{"nao_deixa_seguir", Momento::EsperaDeBloqueio, Pedido::Escape, false}),
                         [](const ::testing::TestParamInfo<CasoParada>& i) { return std::string(i.param.nome); });

// The run's thread leaves the window's own free: timers keep their pace from the first question to the end.
// A role that may not create the run's journal: nothing changes until the technician answers a question of its own,
// naming the privilege to ask for; a no there leaves the store as it was, a yes merges without journal.
TEST_F(ExecucaoDaJanela, SemPrivilegioParaODiarioSoMesclaDepoisDaPerguntaPropria)
{
    carregaLoja();
    const QString papel = QStringLiteral("janela_sem_diario_") + nomeBanco();
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("create role %1 login").arg(papel));
    executa(QStringLiteral("grant all on all tables in schema public to %1; grant all on all sequences in schema public to %1").arg(papel));
    {
        QFile ferramenta(ArquivoConfiguracaoFerramenta());
        QDir().mkpath(QFileInfo(ferramenta).absolutePath());
        ASSERT_TRUE(ferramenta.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ferramenta.write("[banco]\r\nusuario=" + papel.toUtf8() + "\r\n");
    }
    escreveConfig(pasta_.path(), servidor(), nomeBanco());
    janela_.Edit1->setText(pasta_.path());

    const auto perguntaSemDiario = [&](const Visto& v) {
        EXPECT_EQ(v.titulo, QStringLiteral("Mesclar sem diário?"));
        EXPECT_TRUE(v.texto.contains(QStringLiteral("GRANT CREATE ON DATABASE \"%1\" TO \"%2\"").arg(nomeBanco(), papel)))
            << v.texto.toStdString();
        EXPECT_TRUE(v.texto.contains(QStringLiteral("NÃO poderá ser desfeita"))) << v.texto.toStdString();
    };
    {
        Roteiro roteiro(janela_, {Resposta::Sim, Resposta::Sim, Resposta::Sim, Resposta::Nao});
        clica(janela_.Button1);
        EXPECT_TRUE(roteiro.esgotado());
        ASSERT_EQ(roteiro.vistos().size(), 4u);
        perguntaSemDiario(roteiro.vistos()[3]);
        EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador")), QStringLiteral("3"));
        ASSERT_GT(janela_.lb->count(), 0);
        EXPECT_EQ(janela_.lb->item(janela_.lb->count() - 1)->text(),
                  QStringLiteral("nada foi feito: o diário da mesclagem não pôde ser gravado"));
    }
    {
        janela_.cbCor->setChecked(true);
        Roteiro roteiro(janela_, {Resposta::Sim, Resposta::Sim, Resposta::Sim, Resposta::Sim, Resposta::Ok});
        clica(janela_.Button1);
        EXPECT_TRUE(roteiro.esgotado());
        ASSERT_EQ(roteiro.vistos().size(), 5u);
        perguntaSemDiario(roteiro.vistos()[3]);
        EXPECT_EQ(roteiro.vistos()[4].titulo, QStringLiteral("pronto"));
        EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador")), QStringLiteral("2"));
    }
    EXPECT_EQ(valor(QStringLiteral("select to_regnamespace('mesclagem') is null")), QStringLiteral("t"));
    QFile::remove(ArquivoConfiguracaoFerramenta());
    executa(QStringLiteral("drop owned by %1").arg(papel));
    executaNoServidor(QStringLiteral("postgres"), QStringLiteral("drop role %1").arg(papel));
}

TEST_F(ExecucaoDaJanela, AJanelaSegueRespondendoDuranteARodada)
{
    executa(lojaGrande(25000));
    escreveConfig(pasta_.path(), servidor(), nomeBanco());
    janela_.Edit1->setText(pasta_.path());

    QElapsedTimer relogio;
    relogio.start();
    qint64 ultimo = -1; // the previous tick during the run, -1 outside it
    qint64 maiorIntervalo = 0;
    QTimer tique;
    QObject::connect(&tique, &QTimer::timeout, [&] {
        const qint64 agora = relogio.elapsed();
        // Only between two ticks that both fell while the run held the window, not across the questions around it.
        if (janela_.centralWidget()->isEnabled()) {
            ultimo = -1;
            return;
        }
        if (ultimo >= 0)
            maiorIntervalo = std::max(maiorIntervalo, agora - ultimo);
        ultimo = agora;
    });
    tique.start(10);
    QElapsedTimer duracao;
    duracao.start();
    Roteiro roteiro(janela_, {Resposta::Sim, Resposta::Sim, Resposta::Sim, Resposta::Ok});
    clica(janela_.Button1);
    const qint64 ms = duracao.elapsed();
    EXPECT_TRUE(roteiro.esgotado());
    ASSERT_EQ(roteiro.vistos().size(), 4u);
    EXPECT_EQ(roteiro.vistos()[3].titulo, QStringLiteral("pronto"));
    EXPECT_EQ(roteiro.vistos()[3].maximoGauge, 25000);
    EXPECT_EQ(roteiro.vistos()[3].posicaoGauge, 25000);
    // A run this short would prove nothing about the window during one.
    EXPECT_GT(ms, 1000);
#ifdef MESCLAR_SANITIZADO
    // The instrumented build runs several times slower on the window's thread too; the bound that matters is the
    // real build's.
    constexpr qint64 Limite = 400;
#else
    constexpr qint64 Limite = 100;
#endif
    EXPECT_LT(maiorIntervalo, Limite) << "a janela ficou " << maiorIntervalo << " ms sem atender";
}

// A plain TCP listener on port 5432 of an address of its own in 127/8: the kernel takes the connection, nobody ever
// speaks, as a server that hangs does.
class ServidorMudo {
public:
    ServidorMudo()
    {
        escuta_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in endereco{};
        endereco.sin_family = AF_INET;
        endereco.sin_port = htons(5432);
        endereco.sin_addr.s_addr = htonl(0x7F000000u | (2 + QRandomGenerator::global()->bounded(0xFFFFF0u)));
        ok_ = escuta_ >= 0 && ::bind(escuta_, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0 && ::listen(escuta_, 8) == 0;
        char texto[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &endereco.sin_addr, texto, sizeof texto);
        endereco_ = QString::fromLatin1(texto);
    }
    // Closing it lets the threads still waiting for it end.
    ~ServidorMudo()
    {
        if (escuta_ >= 0)
            ::close(escuta_);
    }
    ServidorMudo(const ServidorMudo&) = delete;
    ServidorMudo& operator=(const ServidorMudo&) = delete;
    bool ok() const { return ok_; }
    const QString& endereco() const { return endereco_; }

private:
    int escuta_ = -1;
    bool ok_ = false;
    QString endereco_;
};

enum class Botao { Executar, Simular, Historico };

struct CasoConexao {
    const char* nome;
    Botao botao;
    Pedido pedido;
    // The server answers, but the journal is held by another session: the history's runs wait where it connects.
    bool diarioPreso = false;
};

void PrintTo(const CasoConexao& c, std::ostream* os) { *os << c.nome; }

class ConexaoDaJanela : public ExecucaoDaJanela, public ::testing::WithParamInterface<CasoConexao> {};

// Every button that connects does it off the window's thread, and the history reads its runs there too: while the
// server says nothing (or holds the journal) the window goes on, the list says where it is connecting, and Escape or
// the close box ask to stop connecting; yes leaves the window as it was, with nothing done and nothing opened.
TEST_P(ConexaoDaJanela, ServidorQueNaoRespondeNaoPrendeAJanela)
{
    const CasoConexao& caso = GetParam();
    carregaLoja();
    std::optional<ServidorMudo> mudo;
    std::unique_ptr<dados::ConexaoPg> trava;
    if (caso.diarioPreso) {
        diario::PreparaDiario(*ConectaTeste(servidor(), nomeBanco()));
        trava = ConectaTeste(servidor(), nomeBanco());
        trava->executa(QStringLiteral("begin"));
        trava->executa(QStringLiteral("lock table mesclagem.rodada in access exclusive mode"));
    } else {
        mudo.emplace();
        ASSERT_TRUE(mudo->ok());
        // Far beyond the test: a stop that did not work would end in the timeout's error box instead.
        QDir().mkpath(QFileInfo(ArquivoConfiguracaoFerramenta()).absolutePath());
        TIni ini(ArquivoConfiguracaoFerramenta());
        ini.WriteInteger(QStringLiteral("banco"), QStringLiteral("esperaConexao"), 120);
    }
    const QString endereco = mudo ? mudo->endereco() : servidor();
    escreveConfig(pasta_.path(), endereco, nomeBanco());
    janela_.Edit1->setText(pasta_.path());
    const QString conectando = QStringLiteral("conectando a %1…").arg(endereco);

    // The window's own timer goes on beating while it connects; the stop is asked only once it has.
    int batidas = 0;
    QTimer relogio;
    QObject::connect(&relogio, &QTimer::timeout, [&] {
        if (linhasDe(janela_.lb).contains(conectando))
            ++batidas;
    });
    relogio.start(10);
    const Quando pede([&] { return batidas >= 20; },
                      [&] {
                          if (caso.pedido == Pedido::Escape) {
                              QKeyEvent tecla(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                              QApplication::sendEvent(&janela_, &tecla);
                          } else {
                              janela_.close();
                          }
                      });
    Roteiro roteiro(janela_, {Resposta::Sim});
    clica(caso.botao == Botao::Executar ? janela_.Button1 : caso.botao == Botao::Simular ? janela_.btSimular : janela_.btHistorico);
    QFile::remove(ArquivoConfiguracaoFerramenta());
    if (trava)
        trava->executa(QStringLiteral("rollback"));

    EXPECT_TRUE(pede.feito());
    EXPECT_TRUE(roteiro.esgotado());
    ASSERT_EQ(roteiro.vistos().size(), 1u) << "outra janela além da pergunta";
    const Visto& pergunta = roteiro.vistos()[0];
    EXPECT_EQ(pergunta.titulo, QStringLiteral("Conectando ao banco"));
    EXPECT_EQ(pergunta.texto, QStringLiteral("Parar de tentar a conexão com o servidor? Nada foi feito no banco."));
    EXPECT_EQ(pergunta.botoes, 3);
    EXPECT_EQ(pergunta.linhas, QStringList{conectando});
    EXPECT_EQ(linhasDe(janela_.lb), QStringList{QStringLiteral("conexão interrompida a pedido; nada foi feito")});
    EXPECT_EQ(janela_.findChild<QDialog*>(), nullptr);
    EXPECT_TRUE(janela_.isVisible());
    EXPECT_TRUE(janela_.centralWidget()->isEnabled());
    EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador")), QStringLiteral("3"));
}

INSTANTIATE_TEST_SUITE_P(Janela, ConexaoDaJanela,
                         ::testing::Values(CasoConexao{"executar_escape", Botao::Executar, Pedido::Escape},
                                           CasoConexao{"simular_escape", Botao::Simular, Pedido::Escape},
                                           CasoConexao{"historico_escape", Botao::Historico, Pedido::Escape},
                                           CasoConexao{"historico_fechar", Botao::Historico, Pedido::BotaoFechar},
                                           CasoConexao{"historico_diario_preso", Botao::Historico, Pedido::Escape, true}),
                         [](const ::testing::TestParamInfo<CasoConexao>& i) { return std::string(i.param.nome); });

// "Parar a mesclagem?" left open until the run has ended: whatever the answer, the window says the run finished and
// nothing was stopped, then the closing message as always.
TEST_F(ExecucaoDaJanela, PerguntaDeParadaRespondidaDepoisDoFimDizQueTerminou)
{
    // Long enough that the question comes while the run goes on.
    constexpr int Grupos = 3000;
    for (const bool para : {true, false}) {
        SCOPED_TRACE(para);
        executa(
            QStringLiteral("truncate mercador, mercodbar, itetabpr, itepedsa, itepeden, itedev, itedevco, itedifes, itetrode, itevenco;")
            + lojaGrande(Grupos));
        escreveConfig(pasta_.path(), servidor(), nomeBanco());
        janela_.show();
        janela_.lb->clear();
        janela_.Edit1->setText(pasta_.path());
        auto vigia = ConectaTeste(servidor(), nomeBanco());
        const auto rodadaSemConexao = [&] {
            return vigia->executa(QStringLiteral("select count(*) from pg_stat_activity where application_name = 'mesclar-produtos'"))
                       .inteiro(0, 0)
                == 0;
        };
        const Quando pede([&] { return janela_.Gauge1->MaxValue() == Grupos; },
                          [&] {
                              QKeyEvent tecla(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                              QApplication::sendEvent(&janela_, &tecla);
                          });
        // The question is answered only once the run's connection has closed and its end has reached the window.
        RespondeModais responde([&](QWidget* w) {
            auto* m = qobject_cast<TfMen*>(w);
            ASSERT_NE(m, nullptr);
            if (m->Label1->text() == PerguntaParada) {
                EXPECT_TRUE(espera(rodadaSemConexao, 30000));
                espera([] { return false; }, 300);
                (para ? m->sim : m->nao)->click();
            } else {
                (m->botoes == 1 ? m->ok : m->sim)->click();
            }
        });
        clica(janela_.Button1);
        const QStringList& vistos = responde.vistos();
        ASSERT_EQ(vistos.size(), 6) << qPrintable(vistos.join(u'\n'));
        EXPECT_TRUE(vistos[3].contains(PerguntaParada)) << qPrintable(vistos[3]);
        EXPECT_TRUE(vistos[4].contains(QStringLiteral("A mesclagem terminou antes da resposta: nada foi parado. Veja o resumo na lista.")))
            << qPrintable(vistos[4]);
        EXPECT_TRUE(vistos[5].contains(TextoPronto)) << qPrintable(vistos[5]);
        EXPECT_EQ(valor(QStringLiteral("select count(*) from mercador")), QString::number(Grupos));
    }
}

// A server's text with tabs and line breaks reaches the list as one clean line.
TEST(LinhaDaLista, TabulacoesEQuebrasViramUmEspaco)
{
    const struct {
        const char* texto;
        const char* linha;
    } casos[] = {
        {"erro:IteDev 7 (grupo não mesclado: valor\tinválido)", "erro:IteDev 7 (grupo não mesclado: valor inválido)"},
        {"erro:IteDev 7 (a \r\n\t b)", "erro:IteDev 7 (a b)"},
        {"  Códigos de barras examinados: 1", "  Códigos de barras examinados: 1"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(UmaLinhaLimpa(QString::fromUtf8(c.texto)), QString::fromUtf8(c.linha)) << c.texto;
}

// The window's preview and the window's run of the same store read alike: each figure under its one name and with
// the same value in the preview's totals, the preview's workbook, the run's list, the run's log and the history.
TEST_F(ExecucaoDaJanela, PreviaEExecucaoDaoAsMesmasFiguras)
{
    carregaLoja();
    escreveConfig(pasta_.path(), servidor(), nomeBanco());
    janela_.Edit1->setText(pasta_.path());
    janela_.cbCor->setChecked(true);
    QMap<QString, QMap<QString, QString>> fontes;
    {
        janela_.btSimular->click();
        QPointer<JanelaPrevia> previa = janela_.findChild<JanelaPrevia*>();
        ASSERT_FALSE(previa.isNull());
        QElapsedTimer relogio;
        relogio.start();
        while (!previa->concluida() && relogio.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(previa->concluida());
        fontes[QStringLiteral("prévia")] = Figuras(previa->totais->text());
        const QString xlsx = pasta_.filePath(QStringLiteral("prévia.xlsx"));
        ASSERT_TRUE(previa->salva(xlsx));
        fontes[QStringLiteral("planilha da prévia")] = FigurasDaPlanilha(xlsx);
        previa->close();
        while (!previa.isNull())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    Roteiro roteiro(janela_, {Resposta::Sim, Resposta::Sim, Resposta::Sim, Resposta::Ok});
    clica(janela_.Button1);
    ASSERT_TRUE(roteiro.esgotado());
    const QStringList linhas = roteiro.vistos().back().linhas;
    const QMap<QString, QString> janela = Figuras(linhas.join(u'\n'));
    fontes[QStringLiteral("registro")] = Figuras(registroNoFim(linhas));
    {
        // The history window's row of the run, under the same header.
        JanelaDiario historico(ConectaTeste(servidor(), nomeBanco()));
        historico.show();
        QElapsedTimer relogio;
        relogio.start();
        while (historico.carregando() && relogio.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        const QAbstractItemModel* m = historico.rodadas->model();
        ASSERT_EQ(m->rowCount(), 1);
        QMap<QString, QString> linha;
        for (int c = 0; c < m->columnCount(); ++c)
            if (m->headerData(c, Qt::Horizontal).toString() == textos::nomes::GruposMesclados)
                linha[textos::nomes::GruposMesclados] = m->index(0, c).data().toString();
        fontes[QStringLiteral("histórico")] = linha;
    }
    // Colours disregarded: 1 goes into 2 with its order item; 2 and the single 3 lose their filter.
    EXPECT_EQ(janela.value(textos::nomes::CodigosExaminados), QStringLiteral("2"));
    EXPECT_EQ(janela.value(textos::nomes::GruposMesclados), QStringLiteral("1"));
    EXPECT_EQ(janela.value(textos::nomes::ProdutosExcluidos), QStringLiteral("1"));
    EXPECT_EQ(janela.value(textos::TituloTabela(QStringLiteral("ItePedSa"))), QStringLiteral("1"));
    EXPECT_EQ(janela.value(textos::nomes::Filtros), QStringLiteral("2"));
    for (auto fonte = fontes.cbegin(); fonte != fontes.cend(); ++fonte) {
        SCOPED_TRACE(fonte.key().toStdString());
        EXPECT_TRUE(fonte->contains(textos::nomes::GruposMesclados));
        for (auto f = fonte->cbegin(); f != fonte->cend(); ++f)
            EXPECT_EQ(f.value(), janela.value(f.key())) << f.key().toStdString();
    }
}

} // namespace
