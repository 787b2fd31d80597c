#pragma once

#include "app/core/regras/Mesclagem.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace regras {

// Item tables that are re-pointed, in this order; the last is mercodbar.
const QStringList& TabelasItens();

// Every rule of the merge, once. The engine's statements are built from these pieces, and so is anything else that
// must agree with a run (the benchmark's set-based floor, a preview, the journal and its undo): change a rule here and
// they all follow.

// Padding of a merged-away code into the survivor's extra barcode: at least six digits, zeros in front.
inline const QString MascaraCodigoExtra = QStringLiteral("000000");

class Regras {
public:
    // Products a group needs to have duplicates.
    static constexpr qint64 MinimoProdutos = 2;

    explicit Regras(const OpcoesMesclagem& opcoes);

    // The grouping key: the barcode, then colour and size unless disregarded.
    QStringList chave() const;
    // The group's colour and size as the grouping keeps them: the column, or null when disregarded.
    QString corDoGrupo() const;
    QString tamanhoDoGrupo() const;
    // The run's groups in their fixed order, numbered from 1: ordem, codbar, qua (products), codpad, codtam, cod (the
    // survivor). With `filtraCodbar`, only the barcode given as $1. A run and its preview number alike from this.
    QString grupos(bool filtraCodbar) const;
    // Products that may form a group at all; `produto` is the alias of mercador ("" for none).
    static QString podeAgrupar(const QString& produto);
    // One digit repeated this many times or more is a placeholder barcode; a shorter run ("22", "999") is taken as one
    // of the store's own short codes and still merges.
    static constexpr int RepeticoesGenerico = 6;
    // A placeholder barcode, true of the column or expression `codbar` on the server, byte for byte: what an invoice
    // writes for a product without one ("SEM GTIN" in any case, its words together or apart by blanks, '-', '_' or
    // '.'), only zeros of any length, or one digit repeated RepeticoesGenerico times or more; blanks around any of
    // these. Such a barcode does not name a product: products sharing it are unrelated. Null for a null barcode.
    static QString generico(const QString& codbar);
    // The products a run groups: those that may group, and in a whole run (no barcode given) none with a placeholder
    // barcode, which are left as they are; a barcode the technician names is merged whatever it is.
    static QString agrupaveis(const QString& produto, bool filtraCodbar);
    // The placeholder barcodes a whole run leaves out: codbar and qua (its products), one row each, for those with
    // products enough to form a group (fewer are nothing a run would merge).
    static QString genericos();
    // Descriptions as a group's are compared: accents, case and punctuation aside ("Açúcar" = "ACUCAR", "COCA-COLA" =
    // "coca cola"), a decimal comma or point between digits kept as a comma, and a number written apart from its unit
    // joined to it ("1 KG" = "1kg"); the words that remain, separated by one blank. Units are not translated ("1 QUILO"
    // stays unlike "1kg").
    static QString dobraDescricao(const QString& descricao);
    // How alike two descriptions are, from 0 to 1: the share of their character trigrams in common (each folded word
    // padded as "  word ", the trigrams of both sets' union that both hold). One that folds to nothing is like any.
    static double semelhanca(const QString& a, const QString& b);
    // The threshold from which two descriptions are taken as the same product written two ways: abbreviated words
    // ("REFRIG COCA COLA 2L" against "REFRIGERANTE COCA-COLA 2L") stay above it, two products of one brand and size
    // ("FEIJAO CARIOCA KICALDO 1KG" against "ARROZ TIPO 1 KICALDO 1KG") fall below.
    static constexpr double LimiarParecidas = 0.35;
    static bool parecidas(const QString& a, const QString& b) { return semelhanca(a, b) >= LimiarParecidas; }
    // The positions in `duplicados` of the descriptions unlike the survivor's `sobrevivente`: a group with any is
    // suspect, its barcode perhaps shared by unrelated products.
    static QList<qsizetype> destoantes(const QString& sobrevivente, const QStringList& duplicados);
    // Why a suspect group is left out of a run that merges only alike descriptions, as its refusal says it.
    static QString motivoDestoantes(const QString& sobrevivente, const QStringList& outras);

    // A barcode as a GTIN, on the server: its digits alone after blanks (the ASCII ones) are trimmed, 8, 12, 13 or 14
    // of them (GTIN-8, UPC-A, EAN-13, GTIN-14), left-padded with zeros to 14: two barcodes are the same GTIN written two
    // ways when these are equal. Null for anything else, a null barcode too.
    static QString gtin(const QString& codbar);
    // The digits themselves of a barcode gtin() takes, blanks trimmed: the form a scanner reads. Null for anything else.
    static QString digitosGtin(const QString& codbar);
    // The check digit of a 14-digit GTIN `gtin14` (as gtin() answers it) is right: the last digit completes to a
    // multiple of ten the others weighted 3, 1, 3, … from the left. True or false on the server; null for null.
    static QString digitoConfere(const QString& gtin14);
    // The GTIN of a barcode whose check digit is right, as 14 digits; null otherwise (a wrong digit joins nothing).
    static QString gtinValido(const QString& codbar);
    // The barcode part of the grouping key, as SQL over `codbar`: the barcode itself, or, where equivalent barcodes
    // group together, its valid GTIN (gtinValido) when it has one. A valid GTIN's 14 digits never equal another
    // barcode as written: a 14-digit barcode with a wrong digit keeps its own text, and a valid one pads to itself.
    QString chaveCodbar(const QString& codbar) const;
    bool equivalentes() const { return equivalentes_; }

    // A barcode box that holds only blanks names no barcode: it is refused rather than taken as "every barcode".
    static bool soBrancos(const QString& codbar);
    static QString textoSoBrancos()
    {
        return QStringLiteral("O código de barras informado só tem espaços. Deixe a caixa vazia para mesclar todos os "
                              "códigos de barras, ou digite o código que quer mesclar.");
    }
    // Product `produto` (a mercador row) belongs to group `grupo`: same barcode, and colour and size equal where they
    // count, null with null.
    QString pertence(const QString& produto, const QString& grupo) const;
    // The survivor of a group: its highest code; when it has disappeared since the grouping, the highest duplicate left.
    static QString sobrevivente(const QString& codigos) { return QStringLiteral("max(") + codigos + u')'; }
    // The extra barcode that a merged-away code becomes, as SQL over the code `codigo`.
    static QString codigoExtra(const QString& codigo);
    // A group of the run has duplicates: two products or more. `grupo` is the alias of the groups' relation.
    static QString temDuplicados(const QString& grupo);
    // The same of a group of `produtos` products the tool already holds.
    static bool temDuplicados(qint64 produtos) { return produtos >= MinimoProdutos; }
    // The duplicates of the groups with duplicates of `grupos` (aliased g), each a mercador row aliased m: a from clause
    // and its where, which the caller may narrow with "and …". `juncoes` joins more relations to g before m. The engine's
    // mapping and the preview both read it, so they always agree on what a run merges.
    QString duplicados(const QString& grupos, const QString& juncoes = {}) const;
    // The mapping itself: ordem, duplicado, sobrevivente.
    QString mapeamento(const QString& grupos) const;

    // A column of mercador that the survivor update may write, the value it writes, and the option that makes it write.
    struct ColunaSobrevivente {
        enum class Quando { Sempre, SemCores, SemTamanhos };
        QString coluna;
        QString valor;
        Quando quando = Quando::Sempre;
    };
    // Every such column in the order the update writes them, whatever a run's options: the journal keeps each one's
    // former value and the undo writes each back, so a column added here is journalled and undone with no other change.
    static const QList<ColunaSobrevivente>& colunasSobrevivente();
    // Whether this run's survivor update writes `coluna`.
    bool muda(const ColunaSobrevivente& coluna) const;
    // The survivor update: filtro cleared, colour and size emptied when disregarded, for the products `condicao` names
    // (completes "where cod ").
    QString atualizacaoSobrevivente(const QString& condicao) const;
    // Whether that update changes product `produto` at all: a survivor it rewrites with the values it holds has nothing
    // to undo.
    QString mudaSobrevivente(const QString& produto) const;

    // Item tables re-pointed from the duplicates to the survivor, in this order; the last is mercodbar.
    static const QStringList& tabelasItens() { return TabelasItens(); }
    // Re-pointing of `tabela` by a mapping table with columns duplicado and sobrevivente, aliased m.
    static QString repontamento(const QString& tabela, const QString& mapa);
    // The duplicates and their price-table rows go.
    static QString exclusaoDuplicados(const QString& mapa);
    static QString exclusaoPrecos(const QString& mapa, const QString& condicao = {});
    // A list of product codes written into a statement is tested from a hash, cheaper per row than a join's probe, in
    // a table's scan. Only where the table's codmer is of the very type of mercador's code, and a number: another type
    // would compare by conversion, row by row, or refuse a code it cannot hold. The query answers that type, or no row,
    // for the table $1; the test itself is the server's (`dados::Servidor::emConstantes`).
    static QString consultaTipoCodmer();
    // Whether the table $1 has a valid, whole index that begins with `coluna` ("indexada"): looking a batch's rows up
    // there costs what they are, not a scan.
    static QString consultaIndice(const QString& coluna);
    // The extra barcodes of a mapping, in the order the groups and the duplicates come; then, given `formas` (a relation
    // of ordem, forma, sobrevivente), each group's other written forms of its GTIN, in their order, but those the
    // survivor already has.
    static QString insercaoCodigosExtras(const QString& mapa, const QString& formas = {});
    // The other written forms of an equivalent group's GTIN that its survivor gains as extra barcodes: for each group of
    // the mapping `mapa` (its duplicates and survivors still in mercador), the distinct digits (digitosGtin) of its
    // duplicates' barcodes written otherwise than its survivor's, but digits that are the survivor's barcode exactly:
    // ordem, forma, sobrevivente. None for an exact group.
    static QString formasEquivalentes(const QString& mapa);
    // The line a refused re-pointing leaves: "erro:" + table + " " + duplicate list.
    static QString linhaErro(const QString& tabela, const QString& lista);
    // The line of a group left unmerged because `tabela` refused its rows: the "erro:" line and the server's reason.
    static QString linhaRecusa(const QString& tabela, const QString& lista, const QString& motivo);
    // The price table, locked like the item tables before its deletion.
    static QString tabelaPrecos() { return QStringLiteral("IteTabPr"); }

private:
    bool cores_; // colour counts
    bool tamanhos_; // size counts
    bool equivalentes_; // barcodes that are one GTIN written differently group together
};

} // namespace regras
