/*
 * Holds the ordered table of the program's units and runs their steps: UnidadesIniciadas calls the
 * start-up steps front to back when built and the exit steps back to front when destroyed. Its
 * lifetime therefore marks the span in which the units are ready for use.
 */
#include "app/core/execucao/Unidades.h"

#include "business/EndSer.h"
#include "business/Iteest.h"
#include "business/Itetabpr.h"
#include "business/LisPro.h"
#include "business/Ocorrencia.h"
#include "business/PerPon.h"
#include "business/PonOco.h"
#include "business/UnitBemaMFD.h"
#include "business/arquivocf.h"
#include "business/merfoto.h"
#include "business/orvexexecsql.h"
#include "business/padmer.h"
#include "business/secmer.h"
#include "business/subsecmer.h"
#include "business/tamanho.h"

namespace execucao {

// The position in the list is the start order, so moving an entry changes what is already set up
// when a unit starts. The lambdas capture nothing, which is what lets them convert to the plain
// function pointers of Unidade.
const std::vector<Unidade>& UnidadesDoPrograma()
{
    // Link order of the suite's units; IteComEst and Mer have no step. Only the printer binding ends anything.
    static const std::vector<Unidade> unidades = {
        {"EndSer", [] { TEndSer::registra(); }, nullptr},
        {"Iteest", [] { TIteest::registra(); }, nullptr},
        {"Itetabpr", [] { TItetabpr::registra(); }, nullptr},
        {"merfoto", [] { TMerfoto::registra(); }, nullptr},
        {"orvexexecsql", [] { TOrvexexecsql::registra(); }, nullptr},
        {"arquivocf", arquivocf_inicializa, nullptr},
        {"UnitBemaMFD", UnitBemaMFD_inicializa, UnitBemaMFD_finaliza},
        {"PerPon", [] { TPerPon::registra(); }, nullptr},
        {"Ocorrencia", [] { TOcorrencia::registra(); }, nullptr},
        {"PonOco", [] { TPonOco::registra(); }, nullptr},
        {"LisPro", [] { TListPro::registra(); }, nullptr},
        {"secmer", [] { TSecmer::registra(); }, nullptr},
        {"padmer", [] { TPadmer::registra(); }, nullptr},
        {"tamanho", [] { TTamanho::registra(); }, nullptr},
        {"subsecmer", [] { TSubsecmer::registra(); }, nullptr},
    };
    return unidades;
}

// Keeps a reference, not a copy: a caller's own list must outlive this object, because the
// destructor walks it again. The default list is a function static and meets this.
UnidadesIniciadas::UnidadesIniciadas(const std::vector<Unidade>& unidades) : unidades_(unidades)
{
    for (const Unidade& u : unidades_)
        if (u.inicializa)
            u.inicializa();
}

UnidadesIniciadas::~UnidadesIniciadas()
{
    // Reverse order ends a unit before those that started ahead of it; null steps are skipped.
    for (auto it = unidades_.rbegin(); it != unidades_.rend(); ++it)
        if (it->finaliza)
            it->finaliza();
}

} // namespace execucao
