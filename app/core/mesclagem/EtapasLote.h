#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/diario/Diario.h"
#include "app/core/mesclagem/Lote.h"
#include "app/core/mesclagem/Relacoes.h"

namespace mesclagem {

// The set-based statements of a batch but the re-pointing, each on the whole batch at once, journalled when the run
// keeps a journal (see MotorMesclagem::mesclaLoteUmaVez for their order).
class EtapasLote {
public:
    EtapasLote(dados::ConexaoPg& conexao, RelacoesTrabalho& relacoes, const regras::Regras& regras, const diario::Diario* diario);

    // A batch, or another try of one, begins: nothing read for an earlier one holds.
    void novoLote()
    {
        formas_.clear();
        destoantes_.clear();
    }
    // Maps the batch's duplicates to their survivors and locks them; answers how many. Fills lote.codigos.
    qint64 mapeia(Lote& lote);
    // Counts in lote.suspeitos the groups of the mapping whose descriptions disagree (Regras::destoantes) and, with
    // `recusa`, refuses them and takes them out of the mapping; answers how many duplicates left it.
    qint64 comparaDescricoes(Lote& lote, bool recusa);
    // A survivor that is a duplicate in another group of the same batch.
    bool encadeado();
    // The batch's groups left in the mapping (refused ones taken out): the groups with duplicates it merges.
    qint64 gruposMapeados();
    void atualizaSobreviventes(const Lote& lote);
    // Deletes the batch's duplicates; a group some of whose duplicates are still there afterwards (a trigger or a
    // rule of the store kept them) is refused, with the codes kept.
    void excluiDuplicados(Lote& lote);
    // Where equivalent barcodes group together, reads the other written forms of each mapped group's GTIN
    // (Regras::formasEquivalentes) while the duplicates are there, for insereCodigosExtras.
    void leFormas();
    // The extra barcodes of the mapping, and the written forms read for its groups; answers how many rows it added.
    qint64 insereCodigosExtras();
    QList<regras::GrupoGravado> leDetalhes(const Lote& lote);

    // Until the batch commits, other sessions may read the table but not write to it.
    static void trava(dados::ConexaoPg& conexao, const QString& tabela);

private:
    void leSequencias(const QString& tabela);

    dados::ConexaoPg& c_;
    RelacoesTrabalho& relacoes_;
    const regras::Regras& regras_;
    const diario::Diario* diario_;
    // The sequences that draw mercodbar's serial codes, found once.
    bool sequenciasLidas_ = false;
    QStringList sequencias_;
    // The batch's written forms (digits only), those its survivors had already left out once mercodbar is held: what
    // the insertion adds.
    struct Forma {
        qint64 ordem;
        QString forma;
        qint64 sobrevivente;
    };
    QList<Forma> formas_;
    // The batch's groups whose descriptions disagree, with why (Regras::motivoDestoantes).
    QMap<qint64, QString> destoantes_;
};

} // namespace mesclagem
