#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/regras/NomesLoja.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace regras {

// One store table a run touches, with what the run needs to know of it: read once from the catalog for the whole
// run, then kept here rather than asked again per batch.
struct TabelaLoja {
    enum class Papel {
        Itens, // rows of a product, moved to the survivor
        CodigosExtras, // mercodbar: moved like the items, and given the merged-away codes
        Precos, // the duplicates' rows deleted
        Ligada, // pointing at products beyond the run's list: described as TabelasLigadas reads them
    };

    QString nome = {}; // as the tool lists it ("ItePedSa")
    QString citado = {}; // quoted, as the server folds the listed name
    Papel papel = Papel::Itens;
    // The tag of the table's addresses read ahead (RelacoesTrabalho::guardaEnderecos): its place in the catalog read.
    int numero = 0;
    bool existe = false;
    // The primary key's columns; empty when the journal tells its rows apart by a hash of the row.
    QStringList chave = {};
    // codmer's type where it is mercador's code's and a whole number (a list of codes is then tested from a hash, see
    // Regras::tipoCodmer), else empty.
    QString tipoCodmer = {};
    bool indexada = false; // a valid, whole index leads with codmer
    bool enderecos = false; // the rows of the run's duplicates were read ahead by address
    // Rows inserted, as the server's statistics count them, before the run's first second pass, and since then as of
    // the batch in hand (only the re-pointed tables).
    qint64 inseridasNoInicio = -1;
    qint64 escritasNaRodada = 0;
};

// The tables of one run: the re-pointed ones in loja::TabelasRepontadas() order, and the price table.
class TabelasDaRodada {
public:
    // The catalog read once, in one statement.
    static TabelasDaRodada le(dados::ConexaoPg& conexao);
    // Names and roles only, before the catalog is read.
    TabelasDaRodada();

    QList<TabelaLoja>& repontadas() { return repontadas_; }
    const QList<TabelaLoja>& repontadas() const { return repontadas_; }
    TabelaLoja& precos() { return precos_; }
    const TabelaLoja& precos() const { return precos_; }
    const TabelaLoja& codigosExtras() const;
    // The re-pointed tables, then the price table.
    QList<TabelaLoja*> todas();
    // The table of an addresses' tag, the price table's included.
    TabelaLoja& porNumero(int numero);

private:
    QList<TabelaLoja> repontadas_;
    TabelaLoja precos_;
};

} // namespace regras
