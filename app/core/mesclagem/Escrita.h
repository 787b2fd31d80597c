#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/diario/Diario.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace mesclagem {

// The forms of a batch's data-modifying statements: the rules of Regras as they are, or wrapped by the journal so
// that each writes its journal rows too. Chosen once per run, so that no step asks whether the run keeps a journal.
class Escrita {
public:
    // With `diario`, the journalled forms; without, the plain ones.
    static std::unique_ptr<Escrita> para(const diario::Diario* diario);
    virtual ~Escrita() = default;

    // Re-pointing of `tabela` by `mapa`, its where clause completed by `condicao`, and how many rows it moved.
    virtual QString repontamento(const QString& tabela, const QString& mapa, const QString& condicao) const = 0;
    virtual qint64 movidas(const dados::Resultado& r) const = 0;
    virtual QString exclusaoDuplicados(const QString& mapa) const = 0;
    virtual QString exclusaoPrecos(const QString& mapa, const QString& condicao) const = 0;
    virtual QString insercaoCodigosExtras(const QString& mapa, const QString& formas) const = 0;
    // What runs before deleting the rows of `referida` of the duplicates in `mapa`: the journal's rows of the other
    // tables the deletion takes with it; nothing without a journal.
    virtual QStringList cascata(const QString& referida, const QString& mapa) const = 0;
    // What runs before the survivor update of the batch's groups `primeiro`..`ultimo`, whose survivors `grupos`
    // selects by code: the journal's groups with what the update changes; nothing without a journal.
    virtual QStringList antesDosSobreviventes(const QString& gruposRel, const QString& grupos, qint64 primeiro, qint64 ultimo) const = 0;
    // The products the survivor update reaches, as a select of codes: those of `grupos`, or, journalled, only those
    // the journal read under their lock; `recusados` narrows either.
    virtual QString sobreviventes(const QString& grupos, const QString& recusados, qint64 primeiro, qint64 ultimo) const = 0;
};

} // namespace mesclagem
