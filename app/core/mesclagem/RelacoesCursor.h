#pragma once

#include "app/core/mesclagem/Relacoes.h"

#include <QHash>
#include <QList>

namespace mesclagem {

// The working relations for a role that may not create temporary tables: the grouping waits in a cursor held on the
// server and comes over a batch at a time; the batch's groups and the mapping the tool keeps go in front of each
// statement that names them, as common table expressions mesclagem_grupos and mesclagem_mapa.
class RelacoesCursor : public RelacoesTrabalho {
public:
    RelacoesCursor(dados::ConexaoPg& conexao, const regras::Regras& regras, const regras::OpcoesMesclagem& opcoes);
    ~RelacoesCursor() override;

    qint64 agrupa() override;
    qint64 comDuplicados() override { return comDuplicados_; }
    std::optional<qint64> enesimoComDuplicados(qint64 primeiro, qint64 ate, qint64 n) override;
    QStringList codbars(qint64 primeiro, qint64 ultimo) override;
    void iniciaLote(qint64 primeiro, qint64 ultimo) override;
    using RelacoesTrabalho::mapeia;
    QStringList mapeia(const dados::Comando& selecao) override;
    qint64 substituiSobreviventesAusentes() override;
    qint64 tiraRecusados(const QMap<qint64, QString>& recusas) override;
    using RelacoesTrabalho::executa;
    dados::Resultado executa(const QString& sql, const dados::Parametros& parametros = {}) override;

private:
    // A group of the run as read from the held grouping: texts as the database's bytes in hex, null for SQL null.
    struct GrupoLido {
        qint64 ordem = 0;
        QString codbar, codpad, codtam;
        qint64 qua = 0;
        qint64 cod = 0;
        QString legenda; // the barcode as text, for the caption
    };
    // A duplicate and its survivor, in a batch's group.
    struct Ligacao {
        qint64 ordem = 0;
        qint64 duplicado = 0;
        qint64 sobrevivente = 0;
    };

    void buscaGrupos(qint64 ate);
    const GrupoLido& lido(qint64 ordem) const;
    QString bytes(const QString& coluna) const;
    QString relacaoGrupos() const;
    QString relacaoMapa() const;

    bool aberto_ = false;
    QHash<QString, QString> tipos_; // mercador's key columns and their types
    QString codificacao_;
    qint64 lidos_ = 0; // groups brought over from the held grouping
    qint64 totalGrupos_ = 0;
    qint64 comDuplicados_ = 0;
    QList<GrupoLido> gruposLidos_; // from the batch in hand on
    qint64 primeiro_ = 0, ultimo_ = -1; // the groups of the batch being tried
    QList<Ligacao> mapaLido_;
    QHash<qint64, qint64> substitutos_; // survivors replaced in the batch being tried
};

} // namespace mesclagem
