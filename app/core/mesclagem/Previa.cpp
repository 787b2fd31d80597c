#include "app/core/mesclagem/Previa.h"

#include "app/core/regras/Regras.h"
#include "app/core/textos/Textos.h"

#include <QHash>

#include <algorithm>

using dados::ConexaoPg;
using dados::Parametros;

namespace {

using mesclagem::Regras;

// Rolls the snapshot back however the preview ends: there is nothing in it to keep.
class Instantaneo {
public:
    explicit Instantaneo(ConexaoPg& c) : c_(c)
    {
        if (c_.emTransacao())
            throw std::logic_error("a prévia precisa de uma conexão fora de transação");
        c_.executa(QStringLiteral("begin transaction isolation level repeatable read, read only"));
    }
    ~Instantaneo()
    {
        try {
            c_.executa(QStringLiteral("rollback"));
        } catch (...) {
            // A lost connection has ended the transaction already.
        }
    }
    Instantaneo(const Instantaneo&) = delete;
    Instantaneo& operator=(const Instantaneo&) = delete;

private:
    ConexaoPg& c_;
};

// The run's grouping as a CTE: a read-only transaction cannot create the engine's temp table, and the numbering must
// be the run's so that a group reads the same in the preview and in the run.
QString GruposCte(const Regras& regras, bool filtraCodbar) { return QStringLiteral("with g as (") + regras.grupos(filtraCodbar) + u')'; }

// The whole preview as one text line: descriptions may hold line breaks.
QString UmaLinha(QString texto)
{
    texto.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    texto.replace(u'\n', u' ');
    texto.replace(u'\r', u' ');
    return texto;
}

} // namespace

namespace {

// What the steps of a preview share: the snapshot's connection, the grouping as a CTE, and the duplicates found.
struct Leitura {
    ConexaoPg& c;
    QString cte;
    Parametros parametros;
    QList<qint64> duplicados;
    QHash<qint64, qsizetype> porDuplicado; // duplicate → its group's position in Previa::grupos
};

void ContaGrupos(Leitura& l, Previa& previa)
{
    const dados::Resultado contagem
        = l.c.executa(l.cte + QStringLiteral("\nselect count(*), count(*) filter (where qua = 1) from g"), l.parametros);
    previa.gruposExaminados = contagem.inteiro(0, 0);
    previa.semDuplicado = contagem.inteiro(0, 1);
}

// The engine's mapping (MotorMesclagem::mapeiaDuplicados) without its `for update`: reading is all a preview does.
void LeDuplicados(Leitura& l, const Regras& regras, Previa& previa)
{
    const QString mapa = QStringList{
        l.cte,
        QStringLiteral("select g.ordem, g.codbar, g.codpad, g.codtam, g.cod, s.mer, m.cod, m.mer, %1")
            .arg(Regras::codigoExtra(QStringLiteral("m.cod"))),
        QStringLiteral("from g join mercador s on s.cod = g.cod"),
        QStringLiteral("join mercador m on ") + regras.pertence(QStringLiteral("m"), QStringLiteral("g")) + QStringLiteral(" and m.cod <> g.cod"),
        QStringLiteral("where g.qua >= 2"),
        QStringLiteral("order by g.ordem, m.cod"),
    }.join(u'\n');
    const dados::Resultado r = l.c.executa(mapa, l.parametros);
    for (int i = 0; i < r.linhas(); ++i) {
        const qint64 ordem = r.inteiro(i, 0);
        if (previa.grupos.isEmpty() || previa.grupos.last().ordem != ordem) {
            GrupoPrevia g;
            g.ordem = ordem;
            g.codbar = r.texto(i, 1);
            g.cor = r.texto(i, 2);
            g.tamanho = r.texto(i, 3);
            g.sobrevivente = r.inteiro(i, 4);
            g.descricao = r.texto(i, 5);
            g.itens.fill(0, Regras::tabelasItens().size());
            previa.grupos << g;
        }
        GrupoPrevia& g = previa.grupos.last();
        g.duplicados << r.inteiro(i, 6);
        g.descricoes << r.texto(i, 7);
        g.codigosExtras << r.texto(i, 8);
        l.duplicados << r.inteiro(i, 6);
        l.porDuplicado.insert(r.inteiro(i, 6), previa.grupos.size() - 1);
    }
    previa.duplicados = l.duplicados.size();
    previa.codigosExtras = l.duplicados.size();
}

// Counted by duplicate rather than by group: the duplicates' codes go as one array parameter instead of the grouping
// being worked out again for every table.
void Conta(Leitura& l, Previa& previa, const QString& tabela, const std::function<void(GrupoPrevia&, qint64)>& soma)
{
    const dados::Resultado n = l.c.executa(
        QStringLiteral("select t.codmer, count(*) from %1 t where t.codmer = any($1::bigint[]) group by t.codmer").arg(tabela),
        {dados::ListaSql(l.duplicados)});
    for (int i = 0; i < n.linhas(); ++i)
        soma(previa.grupos[l.porDuplicado.value(n.inteiro(i, 0))], n.inteiro(i, 1));
}

void ContaItens(Leitura& l, Previa& previa, qsizetype t)
{
    const QString& tabela = Regras::tabelasItens()[t];
    dados::PontoDeSalvamento ponto(l.c);
    try {
        Conta(l, previa, tabela, [&](GrupoPrevia& g, qint64 n) {
            g.itens[t] += n;
            previa.itens[t] += n;
        });
        ponto.libera();
    } catch (const dados::ErroTabelaInexistente&) {
        // The run refuses such a table for every group alike, with this line.
        ponto.desfaz();
        for (GrupoPrevia& g : previa.grupos) {
            QStringList codigos;
            for (qint64 d : g.duplicados)
                codigos << QString::number(d);
            g.erros << Regras::linhaErro(tabela, codigos.join(u','));
            ++previa.linhasErro;
        }
    }
}

} // namespace

Previa Previsualiza(ConexaoPg& c, const OpcoesMesclagem& opcoes, const ProgressoPrevia& progresso)
{
    const Regras regras(opcoes);
    const QStringList& tabelas = Regras::tabelasItens();
    // Grouping, mapping, each item table, the price table.
    const int total = 2 + int(tabelas.size()) + 1;
    int feitos = 0;
    const auto passo = [&](const QString& etapa) {
        ++feitos;
        if (progresso && !progresso(feitos, total, etapa))
            throw PreviaInterrompida();
    };

    Previa previa;
    previa.tirarCores = opcoes.tirarCores;
    previa.tirarTamanhos = opcoes.tirarTamanhos;
    previa.itens.fill(0, tabelas.size());

    Instantaneo instantaneo(c);
    const bool filtra = !opcoes.codbar.isEmpty();
    Leitura l{c, GruposCte(regras, filtra), {}, {}, {}};
    if (filtra)
        l.parametros << opcoes.codbar;

    ContaGrupos(l, previa);
    passo(QStringLiteral("grupos"));
    LeDuplicados(l, regras, previa);
    passo(QStringLiteral("duplicados"));
    for (qsizetype t = 0; t < tabelas.size(); ++t) {
        if (!l.duplicados.isEmpty())
            ContaItens(l, previa, t);
        passo(tabelas[t]);
    }
    if (!l.duplicados.isEmpty())
        Conta(l, previa, Regras::tabelaPrecos(), [&](GrupoPrevia& g, qint64 n) {
            g.precos += n;
            previa.precos += n;
        });
    passo(Regras::tabelaPrecos());
    return previa;
}

QString TotaisPrevia(const Previa& p)
{
    QStringList perde = {QStringLiteral("o filtro")};
    if (p.tirarCores)
        perde << QStringLiteral("a cor");
    if (p.tirarTamanhos)
        perde << QStringLiteral("o tamanho");
    const QString perdas = perde.size() == 1
        ? perde.first()
        : perde.mid(0, perde.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" e ") + perde.last();
    QStringList linhas = {
        QStringLiteral("Grupos examinados: %1").arg(p.gruposExaminados),
        QStringLiteral("Grupos com duplicados: %1").arg(p.grupos.size()),
        QStringLiteral("Duplicados que seriam mesclados (excluídos): %1").arg(p.duplicados),
        QStringLiteral("Itens que passariam para o produto que fica:"),
    };
    const QStringList& tabelas = TabelasItens();
    for (qsizetype i = 0; i < tabelas.size(); ++i)
        linhas << QStringLiteral("  %1: %2").arg(textos::NomeTabelaItens(tabelas[i])).arg(i < p.itens.size() ? p.itens[i] : 0);
    linhas << QStringLiteral("Linhas de tabela de preço excluídas: %1").arg(p.precos)
           << QStringLiteral("Códigos de barras extras incluídos: %1").arg(p.codigosExtras)
           << QStringLiteral("Produtos sem duplicado que só perdem %1: %2").arg(perdas).arg(p.semDuplicado);
    if (p.linhasErro > 0)
        linhas << QStringLiteral("Linhas de erro já previstas (tabela que o banco não tem): %1").arg(p.linhasErro);
    return linhas.join(u'\n');
}

QString TextoPrevia(const Previa& p)
{
    const QStringList& tabelas = TabelasItens();
    QStringList cabecalho = {QStringLiteral("Código de barras"),
                             QStringLiteral("Cor"),
                             QStringLiteral("Tamanho"),
                             QStringLiteral("Fica"),
                             QStringLiteral("Descrição"),
                             QStringLiteral("Sai"),
                             QStringLiteral("Descrição de quem sai")};
    cabecalho << tabelas << mesclagem::Regras::tabelaPrecos() << QStringLiteral("Extras");
    const qsizetype numericas = 7; // columns from here on are counts: right-aligned

    // A group's first line carries the group; its other duplicates follow on lines of their own.
    QList<QStringList> linhas;
    for (const GrupoPrevia& g : p.grupos) {
        for (qsizetype d = 0; d < g.duplicados.size(); ++d) {
            QStringList l;
            if (d == 0) {
                l << UmaLinha(g.codbar) << UmaLinha(g.cor) << UmaLinha(g.tamanho) << QString::number(g.sobrevivente)
                  << UmaLinha(g.descricao);
            } else {
                l << QString() << QString() << QString() << QString() << QString();
            }
            l << QString::number(g.duplicados[d]) << UmaLinha(g.descricoes[d]);
            for (qsizetype t = 0; t < tabelas.size(); ++t)
                l << (d == 0 ? QString::number(g.itens[t]) : QString());
            l << (d == 0 ? QString::number(g.precos) : QString()) << g.codigosExtras[d];
            linhas << l;
        }
        for (const QString& e : g.erros)
            linhas << QStringList{UmaLinha(e)};
    }

    QList<qsizetype> larguras;
    for (const QString& c : cabecalho)
        larguras << c.size();
    for (const QStringList& l : linhas)
        if (l.size() == cabecalho.size())
            for (qsizetype i = 0; i < l.size(); ++i)
                larguras[i] = std::max(larguras[i], l[i].size());
    const auto formata = [&](const QStringList& l) -> QString {
        if (l.size() != cabecalho.size())
            return QStringLiteral("  ") + l.join(u' ');
        QStringList celulas;
        for (qsizetype i = 0; i < l.size(); ++i)
            celulas << (i >= numericas ? l[i].rightJustified(larguras[i]) : l[i].leftJustified(larguras[i]));
        QString linha = celulas.join(QStringLiteral("  "));
        while (linha.endsWith(u' '))
            linha.chop(1);
        return linha;
    };

    QStringList saida;
    if (p.grupos.isEmpty()) {
        saida << QStringLiteral("Nenhum grupo com duplicados: uma execução não mesclaria nenhum produto.");
    } else {
        saida << formata(cabecalho);
        for (const QStringList& l : linhas)
            saida << formata(l);
    }
    saida << QString() << TotaisPrevia(p);
    return saida.join(u'\n') + u'\n';
}

QString CampoCsv(const QString& campo)
{
    if (!campo.contains(u';') && !campo.contains(u'"') && !campo.contains(u'\n') && !campo.contains(u'\r'))
        return campo;
    QString dentro = campo;
    dentro.replace(u'"', QStringLiteral("\"\""));
    return u'"' + dentro + u'"';
}

QByteArray CsvPrevia(const Previa& p)
{
    const QStringList& tabelas = TabelasItens();
    QStringList cabecalho
        = {QStringLiteral("codigo_barras"), QStringLiteral("cor"),  QStringLiteral("tamanho"),        QStringLiteral("fica"),
           QStringLiteral("descricao"),     QStringLiteral("saem"), QStringLiteral("descricoes_saem")};
    for (const QString& t : tabelas)
        cabecalho << t.toLower();
    cabecalho << mesclagem::Regras::tabelaPrecos().toLower() << QStringLiteral("codigos_extras") << QStringLiteral("erros");

    QList<QStringList> registros = {cabecalho};
    for (const GrupoPrevia& g : p.grupos) {
        QStringList codigos;
        for (qint64 d : g.duplicados)
            codigos << QString::number(d);
        QStringList l = {g.codbar,
                         g.cor,
                         g.tamanho,
                         QString::number(g.sobrevivente),
                         g.descricao,
                         codigos.join(u','),
                         g.descricoes.join(QStringLiteral(" | "))};
        for (qint64 n : g.itens)
            l << QString::number(n);
        l << QString::number(g.precos) << g.codigosExtras.join(u',') << g.erros.join(u'\n');
        registros << l;
    }
    return ArquivoCsv(registros);
}

QByteArray ArquivoCsv(const QList<QStringList>& registros)
{
    QStringList linhas;
    for (const QStringList& r : registros) {
        QStringList campos;
        for (const QString& campo : r)
            campos << CampoCsv(campo);
        linhas << campos.join(u';');
    }
    // The BOM is what makes a spreadsheet program in Brazil read the file as UTF-8 instead of Windows-1252; ';'
    // because ',' is the decimal separator there. Lines end in CRLF, as RFC 4180 has them.
    return QByteArray("\xEF\xBB\xBF") + linhas.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}
