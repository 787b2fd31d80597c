#pragma once

#include <QString>
#include <QStringList>

// The store's names the run reads and writes, for every statement of the core (the journal's are in
// diario/TabelasDiario.h). Unquoted, as the store's own programs write them: the server folds them to lower case.
namespace regras::loja {

inline const QString Produtos = QStringLiteral("mercador");
inline const QString Codigo = QStringLiteral("cod"); // a product's code, mercador's key
inline const QString Descricao = QStringLiteral("mer");
inline const QString Codbar = QStringLiteral("codbar");
inline const QString Cor = QStringLiteral("codpad");
inline const QString Tamanho = QStringLiteral("codtam");
inline const QString Filtro = QStringLiteral("filtro");
// The column of every table that points at a product.
inline const QString Codmer = QStringLiteral("codmer");
// Extra barcodes of a product: re-pointed like the item tables, and where the merged-away codes go.
inline const QString CodigosExtras = QStringLiteral("MerCodBar");
// Prices: the duplicates' rows are deleted rather than re-pointed.
inline const QString Precos = QStringLiteral("IteTabPr");

// The tables whose rows point at a product and are moved to the survivor, in the engine's order.
inline const QStringList& TabelasDeItens()
{
    static const QStringList tabelas = {
        QStringLiteral("ItePedSa"), QStringLiteral("ItePedEn"), QStringLiteral("IteDev"),   QStringLiteral("IteDevCo"),
        QStringLiteral("IteDifEs"), QStringLiteral("IteTroDe"), QStringLiteral("IteVenCo"),
    };
    return tabelas;
}

// Every table a run re-points: the item tables, then the extra barcodes, whose run-drawn rows come last.
inline const QStringList& TabelasRepontadas()
{
    static const QStringList tabelas = TabelasDeItens() + QStringList{CodigosExtras};
    return tabelas;
}

// A listed name as the server keeps it: unquoted names fold to lower case, so two spellings name one table.
inline QString Dobrado(const QString& nome) { return nome.toLower(); }
inline bool MesmaTabela(const QString& a, const QString& b) { return Dobrado(a) == Dobrado(b); }

} // namespace regras::loja
