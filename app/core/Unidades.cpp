/*
 * Ties the units' optional start and finish hooks to an object's lifetime; the program's own list
 * is empty.
 */
#include "app/core/Unidades.h"

const std::vector<Unidade>& UnidadesDoPrograma()
{
    static const std::vector<Unidade> unidades = {};
    return unidades;
}

UnidadesIniciadas::UnidadesIniciadas(const std::vector<Unidade>& unidades)
    : unidades_(unidades)
{
    for (const Unidade& u : unidades_)
        if (u.inicializa)
            u.inicializa();
}

UnidadesIniciadas::~UnidadesIniciadas()
{
    // Backwards, so a unit finishes before those initialised ahead of it.
    for (auto it = unidades_.rbegin(); it != unidades_.rend(); ++it)
        if (it->finaliza)
            it->finaliza();
}
