#include "app/core/textos/TextosPrevia.h"

#include "app/core/regras/Regras.h"
#include "app/core/textos/Planilha.h"
#include "app/core/textos/Textos.h"

#include <QList>
#include <QStringList>

#include <algorithm>

using mesclagem::DigitoErradoPrevia;
using mesclagem::EquivalentePrevia;
using mesclagem::GenericoPrevia;
using mesclagem::GrupoPrevia;
using mesclagem::Previa;
using mesclagem::TabelaForaDaLista;
using regras::TabelasItens;

namespace textos {

namespace {

using regras::Regras;

// The whole preview as one text line: descriptions may hold line breaks.
QString UmaLinha(QString texto)
{
    texto.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    texto.replace(u'\n', u' ');
    texto.replace(u'\r', u' ');
    return texto;
}

// What a product without duplicates still loses: the filter, and the colour and size where they are disregarded.
QString Perdas(const Previa& p)
{
    QStringList perde = {QStringLiteral("o filtro")};
    if (p.tirarCores)
        perde << QStringLiteral("a cor");
    if (p.tirarTamanhos)
        perde << QStringLiteral("o tamanho");
    return perde.size() == 1 ? perde.first()
                             : perde.mid(0, perde.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" e ") + perde.last();
}

// The text table's header: the group, the duplicate, then one count per item table, the price table and the extra barcode.
QStringList CabecalhoTexto()
{
    QStringList cabecalho = {QStringLiteral("Código de barras"),
                             QStringLiteral("Cor"),
                             QStringLiteral("Tamanho"),
                             QStringLiteral("Fica"),
                             QStringLiteral("Descrição"),
                             QStringLiteral("Sai"),
                             QStringLiteral("Descrição de quem sai")};
    cabecalho << TabelasItens() << Regras::tabelaPrecos() << QStringLiteral("Extras");
    return cabecalho;
}
constexpr qsizetype PrimeiraContagem = 7; // columns from here on are counts: right-aligned

// A group's first line carries the group; its other duplicates follow on lines of their own, then its "erro:" lines
// (one cell each, which is what keeps them out of the table's columns).
QList<QStringList> LinhasGrupo(const GrupoPrevia& g)
{
    QList<QStringList> linhas;
    const qsizetype tabelas = TabelasItens().size();
    for (qsizetype d = 0; d < g.duplicados.size(); ++d) {
        QStringList l;
        if (d == 0) {
            l << UmaLinha(g.codbar) << UmaLinha(g.cor) << UmaLinha(g.tamanho) << QString::number(g.sobrevivente) << UmaLinha(g.descricao);
        } else {
            l << QString() << QString() << QString() << QString() << QString();
        }
        l << QString::number(g.duplicados[d]) << UmaLinha(g.descricoes[d]);
        for (qsizetype t = 0; t < tabelas; ++t)
            l << (d == 0 ? textos::Numero(g.itens[t]) : QString());
        l << (d == 0 ? textos::Numero(g.precos) : QString()) << g.codigosExtras.value(d);
        linhas << l;
    }
    if (!g.formas.isEmpty())
        linhas << QStringList{QStringLiteral("extras também, outras formas do GTIN: ") + g.formas.join(QStringLiteral(", "))};
    if (g.suspeito())
        linhas << QStringList{UmaLinha(SituacaoSuspeito(g))};
    for (const QString& e : g.erros)
        linhas << QStringList{UmaLinha(e)};
    return linhas;
}

// The header and the lines in columns as wide as their widest cell, trailing blanks cut; a line that is not a row
// of the table goes indented as it is.
QStringList Alinha(const QStringList& cabecalho, const QList<QStringList>& linhas)
{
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
            celulas << (i >= PrimeiraContagem ? l[i].rightJustified(larguras[i]) : l[i].leftJustified(larguras[i]));
        QString linha = celulas.join(QStringLiteral("  "));
        while (linha.endsWith(u' '))
            linha.chop(1);
        return linha;
    };
    QStringList saida = {formata(cabecalho)};
    for (const QStringList& l : linhas)
        saida << formata(l);
    return saida;
}

// The placeholder barcodes left out, each with the products that keep it, under the groups' table.
QStringList LinhasGenericos(const QList<GenericoPrevia>& genericos)
{
    QStringList linhas = {QStringLiteral("Não mesclados: códigos de barras genéricos, que não dizem qual é o produto "
                                         "(os produtos ficam como estão):")};
    for (const GenericoPrevia& g : genericos) {
        linhas << QStringLiteral("  %1  %2").arg(UmaLinha(g.codbar), SituacaoGenerico(g));
        for (qsizetype i = 0; i < g.produtos.size(); ++i)
            linhas << QStringLiteral("    %1  %2").arg(g.produtos[i]).arg(UmaLinha(g.descricoes.value(i)));
    }
    return linhas;
}

// Barcodes that are one GTIN written in several ways, each group with its products and their forms; then the GTIN-shaped
// barcodes with a wrong check digit.
QStringList LinhasGtins(const Previa& p)
{
    QStringList linhas;
    if (!p.equivalentes.isEmpty()) {
        linhas << QStringLiteral("Códigos equivalentes: o mesmo GTIN escrito de formas diferentes (só códigos escritos iguais "
                                 "são mesclados; confira e padronize):");
        for (const EquivalentePrevia& e : p.equivalentes) {
            QString grupo = QStringLiteral("  GTIN %1").arg(e.gtin);
            if (!e.cor.isEmpty())
                grupo += QStringLiteral("  cor %1").arg(UmaLinha(e.cor));
            if (!e.tamanho.isEmpty())
                grupo += QStringLiteral("  tamanho %1").arg(UmaLinha(e.tamanho));
            linhas << grupo;
            for (qsizetype i = 0; i < e.produtos.size(); ++i)
                linhas << QStringLiteral("    %1  \"%2\"  %3").arg(e.produtos[i]).arg(UmaLinha(e.codbars[i]), UmaLinha(e.descricoes[i]));
        }
    }
    if (!p.digitosErrados.isEmpty()) {
        if (!linhas.isEmpty())
            linhas << QString();
        linhas << QStringLiteral("Dígito verificador errado: códigos com forma de GTIN cuja conta não fecha (digitados errado, "
                                 "ou códigos da própria loja; confira):");
        for (const DigitoErradoPrevia& d : p.digitosErrados)
            linhas << QStringLiteral("  %1  %2  %3").arg(UmaLinha(d.codbar)).arg(d.produto).arg(UmaLinha(d.descricao));
    }
    return linhas;
}

} // namespace

QString SituacaoSuspeito(const QString& motivo, bool mesclado)
{
    return (mesclado ? QStringLiteral("suspeito (mesclado mesmo assim): ") : QStringLiteral("suspeito: ")) + motivo;
}

QString SituacaoSuspeito(const GrupoPrevia& g)
{
    return SituacaoSuspeito(Regras::motivoDestoantes(g.descricao, g.destoantes), !g.recusado);
}

QString SituacaoEquivalente(const EquivalentePrevia& e)
{
    return QStringLiteral("não mesclado: código equivalente — GTIN %1 escrito de outra forma").arg(e.gtin);
}

QString SituacaoDigitoErrado() { return QStringLiteral("dígito verificador errado: confira o código de barras"); }

QString SituacaoGenerico(const GenericoPrevia& g)
{
    return QStringLiteral("não mesclado: código de barras genérico — %1 produtos diferentes").arg(textos::Numero(g.produtos.size()));
}

// The per-group report's columns: the group, then one count per item table and the price table, then the rest.
const QList<ColunaRelatorio>& ColunasPrevia()
{
    static const QList<ColunaRelatorio> colunas = [] {
        QList<ColunaRelatorio> c;
        for (const char* nome : {"codigo_barras", "cor", "tamanho", "fica", "descricao", "saem", "descricoes_saem"})
            c << ColunaDoGrupo(QString::fromLatin1(nome));
        for (const QString& t : TabelasItens())
            c << ColunaRelatorio{t.toLower(), textos::TituloTabela(t), true};
        c << ColunaRelatorio{Regras::tabelaPrecos().toLower(), textos::nomes::Precos, true}
          << ColunaDoGrupo(QStringLiteral("codigos_extras")) << ColunaDoGrupo(QStringLiteral("descricoes_diferentes"))
          << ColunaDoGrupo(QStringLiteral("erros"));
        return c;
    }();
    return colunas;
}

QList<QStringList> RegistrosPrevia(const Previa& p)
{
    QList<QStringList> registros;
    for (const GrupoPrevia& g : p.grupos) {
        QStringList l = {g.codbar,
                         g.cor,
                         g.tamanho,
                         QString::number(g.sobrevivente),
                         g.descricao,
                         ListaCodigos(g.duplicados),
                         g.descricoes.join(QStringLiteral(" | "))};
        for (qint64 n : g.itens)
            l << QString::number(n);
        l << QString::number(g.precos) << (g.codigosExtras + g.formas).join(SeparadorLista)
          << (g.suspeito() ? SituacaoSuspeito(g) : QString()) << g.erros.join(u'\n');
        registros << l;
    }
    // Each product of a placeholder barcode stays as it is: nothing leaves, nothing moves, and the counts say so as
    // numbers.
    for (const GenericoPrevia& g : p.genericos) {
        const QString situacao = SituacaoGenerico(g);
        for (qsizetype i = 0; i < g.produtos.size(); ++i) {
            QStringList l = {g.codbar, QString(), QString(), QString::number(g.produtos[i]), g.descricoes.value(i), QString(), QString()};
            for (qsizetype t = 0; t <= TabelasItens().size(); ++t)
                l << QStringLiteral("0");
            l << QString() << QString() << situacao;
            registros << l;
        }
    }
    // Products of equivalent barcodes: listed with their barcode as written, the counts left empty (such a product may
    // still merge in an exact group of its own). Wrong check digits stay in the text and the window: a store's own
    // codes may be many, and the report is of what merges.
    const auto produto
        = [&](const QString& codbar, const QString& cor, const QString& tamanho, qint64 cod, const QString& mer, const QString& situacao) {
              QStringList l = {codbar, cor, tamanho, QString::number(cod), mer, QString(), QString()};
              for (qsizetype t = 0; t <= TabelasItens().size(); ++t)
                  l << QString();
              l << QString() << QString() << situacao;
              registros << l;
          };
    for (const EquivalentePrevia& e : p.equivalentes)
        for (qsizetype i = 0; i < e.produtos.size(); ++i)
            produto(e.codbars[i], e.cor, e.tamanho, e.produtos[i], e.descricoes.value(i), SituacaoEquivalente(e));
    return registros;
}

namespace {

// What a run would do to the rows of a table outside its list that point at the duplicates.
QString EfeitoForaDaLista(const TabelaForaDaLista& t, bool diario)
{
    using Efeito = regras::TabelaLigada::Efeito;
    switch (t.efeito) {
    case Efeito::Apaga:
        return diario ? QStringLiteral("seriam apagadas junto com os duplicados (chave estrangeira em cascata); o diário as guarda e "
                                       "o desfazimento as devolve")
                      : QStringLiteral("seriam apagadas junto com os duplicados (chave estrangeira em cascata) e, sem diário, não "
                                       "haveria como devolvê-las");
    case Efeito::Anula:
        return diario ? QStringLiteral("perderiam a ligação com o produto (a chave estrangeira as anula); o diário as guarda")
                      : QStringLiteral("perderiam a ligação com o produto (a chave estrangeira as anula), sem diário para devolvê-la");
    case Efeito::Recusa:
        return QStringLiteral("impedem a exclusão dos duplicados: esses grupos não seriam mesclados");
    case Efeito::Nenhum:
        break;
    }
    return QStringLiteral("não passariam para o produto que fica e apontariam para produtos apagados");
}

} // namespace

QString TotaisPrevia(const Previa& p)
{
    namespace nomes = textos::nomes;
    using textos::Numero;
    const auto linha = [](const QString& nome, qint64 n) { return QStringLiteral("%1: %2").arg(nome, Numero(n)); };
    QStringList linhas = {
        linha(nomes::CodigosExaminados, p.gruposExaminados),
        linha(nomes::GruposMesclados, p.grupos.size()),
        linha(nomes::ProdutosExcluidos, p.duplicados),
        nomes::Itens + u':',
    };
    const QStringList& tabelas = TabelasItens();
    for (qsizetype i = 0; i < tabelas.size(); ++i)
        linhas << QStringLiteral("  %1: %2").arg(textos::TituloTabela(tabelas[i]), Numero(i < p.itens.size() ? p.itens[i] : 0));
    linhas << linha(nomes::Precos, p.precos) << linha(nomes::CodigosExtras, p.codigosExtras) << linha(nomes::Filtros, p.filtros)
           << QStringLiteral("  (produtos sem duplicado que só perdem %1: %2)").arg(Perdas(p), Numero(p.semDuplicado));
    if (!p.genericos.isEmpty())
        linhas << linha(nomes::Genericos, p.genericos.size());
    if (p.suspeitos > 0)
        linhas << linha(p.soParecidos ? nomes::Suspeitos + QStringLiteral(", não mesclados") : nomes::Suspeitos, p.suspeitos);
    if (!p.equivalentes.isEmpty())
        linhas << linha(QStringLiteral("Códigos equivalentes (o mesmo GTIN escrito de formas diferentes), não mesclados"),
                        p.equivalentes.size());
    if (!p.digitosErrados.isEmpty())
        linhas << linha(QStringLiteral("Códigos com dígito verificador errado"), p.digitosErrados.size());
    if (p.linhasErro > 0)
        linhas << QStringLiteral("Linhas de erro já previstas (tabela que o banco não tem): %1").arg(Numero(p.linhasErro));
    if (!p.foraDaLista.isEmpty())
        linhas << QStringLiteral("Outras tabelas que apontam para produtos (linhas dos duplicados):");
    for (const TabelaForaDaLista& t : p.foraDaLista)
        linhas << (t.linhas == 0
                       ? QStringLiteral("  %1: 0").arg(t.tabela)
                       : QStringLiteral("  %1: %2 linha(s), que %3").arg(t.tabela, Numero(t.linhas), EfeitoForaDaLista(t, p.diario)));
    return linhas.join(u'\n');
}

QString TextoPrevia(const Previa& p)
{
    QStringList saida;
    if (p.grupos.isEmpty()) {
        saida << QStringLiteral("Nenhum grupo com duplicados: uma execução não mesclaria nenhum produto.");
    } else {
        QList<QStringList> linhas;
        for (const GrupoPrevia& g : p.grupos)
            linhas << LinhasGrupo(g);
        saida << Alinha(CabecalhoTexto(), linhas);
    }
    if (!p.genericos.isEmpty())
        saida << QString() << LinhasGenericos(p.genericos);
    const QStringList gtins = LinhasGtins(p);
    if (!gtins.isEmpty())
        saida << QString() << gtins;
    saida << QString() << TotaisPrevia(p);
    return saida.join(u'\n') + u'\n';
}

QByteArray CsvPrevia(const Previa& p) { return CsvRelatorio(ColunasPrevia(), RegistrosPrevia(p)); }

QByteArray PlanilhaPrevia(const Previa& p, const QString& codbar, const QString& filtro)
{
    QStringList totais = TotaisPrevia(p).split(u'\n');
    totais << QString() << textos::LinhasOpcoes(p.tirarCores, p.tirarTamanhos, codbar);
    if (p.soParecidos)
        totais << QStringLiteral("  Só mesclar descrições parecidas: sim");
    if (!filtro.isEmpty())
        totais << QStringLiteral("  Só os grupos que o filtro da prévia mostra: \"%1\"").arg(filtro);
    return ArquivoPlanilha({FolhaRelatorio(ColunasPrevia(), RegistrosPrevia(p)), FolhaTotais(QStringLiteral("Totais"), totais)});
}

} // namespace textos
