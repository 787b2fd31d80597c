#pragma once

#include "app/core/dados/Dados.h"

#include <QList>
#include <QString>
#include <QStringList>

// The store's tables that point at products or price rows beyond what a run re-points, as the catalog has them when a
// run, a preview or a check starts: a real store keeps more of them (stock items, stock counts, photos) than the tool
// lists, and keys on the tool's own tables too (a product pointing at another, a price row naming a second product).
namespace regras {

struct TabelaLigada {
    // What deleting a referenced row does to this table's rows.
    enum class Efeito {
        Apaga, // a foreign key that cascades: the rows go with it
        Anula, // a foreign key that sets null or its default: the rows stay, the columns change
        Recusa, // a foreign key that restricts, or one that would delete products along: the group is refused
        Nenhum, // a codmer column without foreign key: the rows stay, pointing at a product that is gone
    };
    QString tabela; // the table as a statement names it (schema-qualified when not on the search path)
    QString nome; // the table's own name, for the technician
    QString referida; // mercador or itetabpr, as the foreign key names it (lower case)
    Efeito efeito = Efeito::Nenhum;
    QStringList colunas; // this table's columns, as named in the catalog (codmer for Nenhum)
    QStringList referidas; // the referenced columns in the same order (cod for Nenhum)
    // The column of this table naming the product whose deletion by the run takes the row itself (a product's cod
    // for a key from mercador to mercador, a price row's codmer), so that such rows are not counted as reached by the
    // key; empty for other tables.
    QString produtoDaLinha;
    bool propria = false; // one of the tables the run changes itself, which each batch already holds
    bool padrao = false; // Anula: the columns take their defaults rather than null
    bool apagaProdutos = false; // Recusa: a cascade that would delete the products pointing at the duplicates

    // A from clause and its where: this table's rows (alias t) that point at the products whose code completes
    // `produtos` ("in (select unnest(<a value>::bigint[]))", "= m.duplicado"), through the referenced row (alias r) for a
    // foreign key. The rows the same deletion takes itself are left out: those of the products `apagados` completes
    // the same way (by default `produtos`).
    QString deProdutos(const QString& produtos, const QString& apagados = {}) const;
};

// A column's name quoted as an identifier.
QString Identificador(QString nome);

// Every such table, those with a foreign key first, in the order of their names. A key whose rows a run moves or
// deletes before it deletes what they point at (codmer of an item table, of mercodbar, of the price table) reaches
// nothing and is left out.
QList<TabelaLigada> TabelasLigadas(dados::ConexaoPg& conexao);

// Of them, those with one effect.
QList<TabelaLigada> ComEfeito(const QList<TabelaLigada>& tabelas, TabelaLigada::Efeito efeito);

} // namespace regras
