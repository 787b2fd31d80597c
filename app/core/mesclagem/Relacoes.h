#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/regras/Regras.h"

#include <QMap>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

namespace mesclagem {

// The run's working relations, by the names its statements use: the groups (ordem, codbar, qua, codpad, codtam, cod)
// and the batch's mapping (ordem, duplicado, sobrevivente). Temporary tables where the role may create them, otherwise
// a cursor held on the server whose groups, and the mapping the tool keeps, go into each statement as common table
// expressions of the same names. Chosen once per run; the engine's steps read the same either way.
class RelacoesTrabalho {
public:
    // Asks the server whether the role may create temporary tables, and answers the relations that fit.
    static std::unique_ptr<RelacoesTrabalho> abre(dados::ConexaoPg& conexao, const regras::Regras& regras,
                                                  const regras::OpcoesMesclagem& opcoes);
    virtual ~RelacoesTrabalho() = default;
    RelacoesTrabalho(const RelacoesTrabalho&) = delete;
    RelacoesTrabalho& operator=(const RelacoesTrabalho&) = delete;

    const QString& grupos() const { return grupos_; }
    const QString& mapa() const { return mapa_; }

    // The grouping of the run, numbered in a fixed order and kept on the server; answers the number of groups.
    virtual qint64 agrupa() = 0;
    virtual qint64 comDuplicados() = 0;
    // The group with duplicates that is the `n`th between `primeiro` and `ate`, if there are that many.
    virtual std::optional<qint64> enesimoComDuplicados(qint64 primeiro, qint64 ate, qint64 n) = 0;
    // The barcodes of the groups, for the caption.
    virtual QStringList codbars(qint64 primeiro, qint64 ultimo) = 0;
    // A batch of these groups begins, in its transaction, with an empty mapping.
    virtual void iniciaLote(qint64 primeiro, qint64 ultimo) = 0;
    // Fills the mapping from `selecao` (ordem, duplicado, sobrevivente); answers the duplicates' codes.
    virtual QStringList mapeia(const dados::Comando& selecao) = 0;
    // A survivor deleted since the grouping gives way to the highest remaining duplicate of its group. Answers how
    // many duplicates became survivors (and left the mapping).
    virtual qint64 substituiSobreviventesAusentes() = 0;
    // The refused groups leave the mapping; answers how many duplicates went with them.
    virtual qint64 tiraRecusados(const QMap<qint64, QString>& recusas) = 0;
    // A statement that may name the relations.
    virtual dados::Resultado executa(const QString& sql, const dados::Parametros& parametros = {}) = 0;
    dados::Resultado executa(const dados::Comando& comando) { return executa(comando.texto(), comando.parametros()); }
    // Reads once, ahead of the batches, where the rows pointing at the run's duplicates stand in each of `tabelas`
    // (keyed by their position in the item list), by group; answers the tables whose addresses are kept. Relations
    // without temporary tables keep none.
    virtual QSet<qsizetype> guardaEnderecos(const QMap<qsizetype, QString>& tabelas);
    // The rows of table `n` kept for groups primeiro..ultimo, as a condition on alias t.
    virtual QString nosEnderecos(qsizetype n, qint64 primeiro, qint64 ultimo) const;

protected:
    RelacoesTrabalho(dados::ConexaoPg& conexao, const regras::Regras& regras, const regras::OpcoesMesclagem& opcoes, const QString& grupos,
                     const QString& mapa);
    // The run's groups, numbered (see Regras::grupos).
    dados::Comando selecaoGrupos() const;
    // The groups of the mapping whose survivor is gone, each with its new survivor (ordem, novo).
    dados::Comando novosSobreviventes() const;
    // The whole run's mapping (ordem, duplicado, sobrevivente), unlocked: a read ahead of the batches.
    QString mapeamentoDaRodada() const;

    dados::ConexaoPg& c_;

private:
    const regras::Regras& regras_;
    const regras::OpcoesMesclagem& opcoes_;
    const QString grupos_;
    const QString mapa_;
};

} // namespace mesclagem
