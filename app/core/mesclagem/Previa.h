#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/regras/Mesclagem.h"
#include "app/core/regras/TabelasLigadas.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace mesclagem {

// A group that a run with the same options would merge, as the store stands in the preview's snapshot.
struct GrupoPrevia {
    qint64 ordem = 0; // the group's number in the run (the gauge's position)
    QString codbar;
    QString cor; // null: disregarded, or null in the store
    QString tamanho; // likewise
    qint64 sobrevivente = 0;
    QString descricao; // the survivor's mer
    QList<qint64> duplicados; // in the order their extra barcodes are added
    QStringList descricoes; // mer of each duplicate, same order
    QList<qint64> itens; // rows each item table would move, in TabelasItens() order
    qint64 precos = 0; // IteTabPr rows that would go
    QStringList codigosExtras; // the extra barcodes added, same order as the duplicates
    QStringList formas; // then, where equivalent barcodes join, the other written forms of the group's GTIN the
        // survivor gains (Regras::formasEquivalentes), in the order they are added
    QStringList erros; // "erro:" lines already certain (an item table the store lacks, descriptions that disagree when
        // only alike ones merge)
    QStringList destoantes; // the duplicates' descriptions unlike the survivor's (Regras::destoantes): a suspect group
    bool suspeito() const { return !destoantes.isEmpty(); }
    // Refused as a run refuses it (a suspect group where only alike descriptions merge): nothing of it would change, so
    // its counts are zero, it adds no extra barcode and the totals leave it out; its duplicates are listed still.
    bool recusado = false;
};

// A placeholder barcode a whole run leaves out (Regras::genericos), with its products as they stay.
struct GenericoPrevia {
    QString codbar;
    QList<qint64> produtos; // ascending
    QStringList descricoes; // mer of each product, same order
};

// Products whose barcodes are one GTIN written in different ways (Regras::gtin: equal as 14 digits), colour and size
// counting as in the run's grouping: a run merges barcodes only as written, so these stay apart.
struct EquivalentePrevia {
    QString gtin; // the 14 digits
    QString cor; // null: disregarded, or null in the store
    QString tamanho;
    QList<qint64> produtos; // ascending
    QStringList codbars; // each product's barcode as written, same order
    QStringList descricoes; // same order
};

// A product whose barcode has the shape of a GTIN but a wrong check digit (Regras::digitoConfere): mistyped, or a code
// of the store's own; listed so that it is looked at, never merged for it.
struct DigitoErradoPrevia {
    QString codbar;
    qint64 produto = 0;
    QString descricao;
};

// A table outside the run's list whose rows point at the duplicates (or their price rows), and how many do.
struct TabelaForaDaLista {
    QString tabela;
    regras::TabelaLigada::Efeito efeito = regras::TabelaLigada::Efeito::Nenhum;
    qint64 linhas = 0;
};

struct Previa {
    QList<GrupoPrevia> grupos; // only the groups with duplicates
    qint64 gruposExaminados = 0; // every group of the run, single products included
    qint64 semDuplicado = 0; // single products whose filter (or colour, or size) the survivor update would change
    qint64 filtros = 0; // products whose filter the survivor update would change, survivors included: the run's count
    QList<GenericoPrevia> genericos; // in the barcodes' order; none when the preview names its barcode
    qint64 suspeitos = 0; // groups whose descriptions disagree
    QList<EquivalentePrevia> equivalentes; // in the GTINs' order; none when the preview names its barcode, or when
        // equivalent barcodes join (they are groups then)
    QList<DigitoErradoPrevia> digitosErrados; // in the barcodes' order; likewise
    qint64 duplicados = 0;
    QList<qint64> itens; // per item table, summed over the groups
    qint64 precos = 0;
    qint64 codigosExtras = 0;
    qint64 linhasErro = 0;
    QList<TabelaForaDaLista> foraDaLista; // every such table found in the catalog, in its order
    bool tirarCores = false; // the options it was made with, for the totals' wording
    bool tirarTamanhos = false;
    bool soParecidos = false;
    bool codigosEquivalentes = false;
    bool diario = true; // a run would journal, so that rows a foreign key deletes can come back
};

// The preview was abandoned through its progress callback.
class PreviaInterrompida : public std::runtime_error {
public:
    PreviaInterrompida() : std::runtime_error("prévia interrompida") {}
};

// Told after each step (`feitos` of `total`); answering false abandons the preview.
using ProgressoPrevia = std::function<bool(int feitos, int total, const QString& etapa)>;

// What a run with `opcoes` would merge, read from one snapshot of the store (a read-only, repeatable-read
// transaction): nothing is written and no row is locked, so the store keeps working while it reads. The
// connection must not be inside a transaction.
Previa Previsualiza(dados::ConexaoPg& conexao, const regras::OpcoesMesclagem& opcoes, const ProgressoPrevia& progresso = {});

} // namespace mesclagem
