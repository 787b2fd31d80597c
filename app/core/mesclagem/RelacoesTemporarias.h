/*
 * Groups the products into tables on the server and answers by ranges of ordem. agrupa comes
 * first, since it creates what the rest read; iniciaLote empties the mapping that mapeia fills and
 * the later steps prune.
 */
#pragma once

#include "app/core/mesclagem/Relacoes.h"

namespace mesclagem {

// The working relations as temporary tables, pg_temp.mesclagem_grupos and pg_temp.mesclagem_mapa, and the item rows
// read ahead in pg_temp.mesclagem_enderecos.
class RelacoesTemporarias : public RelacoesTrabalho {
public:
    RelacoesTemporarias(dados::ConexaoPg& conexao, const regras::Regras& regras, const regras::OpcoesMesclagem& opcoes);
    ~RelacoesTemporarias() override;

    qint64 agrupa() override;
    qint64 comDuplicados() override;
    // n counts from 1: 3 skips two groups, and a range with fewer than n gives nullopt.
    std::optional<qint64> enesimoComDuplicados(qint64 primeiro, qint64 ate, qint64 n) override;
    QStringList codbars(qint64 primeiro, qint64 ultimo) override;
    void iniciaLote(qint64 primeiro, qint64 ultimo) override;
    using RelacoesTrabalho::mapeia;
    QStringList mapeia(const dados::Comando& selecao) override;
    // Returns the mapping rows deleted because the new survivor was itself listed as a duplicate,
    // not the survivors replaced.
    qint64 substituiSobreviventesAusentes() override;
    qint64 tiraRecusados(const QMap<qint64, QString>& recusas) override;
    using RelacoesTrabalho::executa;
    dados::Resultado executa(const QString& sql, const dados::Parametros& parametros = {}) override;
    QSet<qsizetype> guardaEnderecos(const QMap<qsizetype, QString>& tabelas) override;
    // A condition on alias t, to append to a where clause; it needs the table guardaEnderecos
    // fills.
    QString nosEnderecos(qsizetype n, qint64 primeiro, qint64 ultimo) const override;

private:
    bool guardaJuntas(const QMap<qsizetype, QString>& tabelas);

    bool criadas_ = false;
};

} // namespace mesclagem
