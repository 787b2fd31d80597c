#pragma once

#include <vector>

namespace execucao {

// A unit's start-up and exit steps; either may be null.
struct Unidade {
    const char* nome;
    void (*inicializa)();
    void (*finaliza)();
};

// The program's units in link order: started in this order before the main window exists, ended in reverse.
const std::vector<Unidade>& UnidadesDoPrograma();

// Runs the start-up steps on construction and the exit steps, in reverse, on destruction.
class UnidadesIniciadas {
public:
    explicit UnidadesIniciadas(const std::vector<Unidade>& unidades = UnidadesDoPrograma());
    ~UnidadesIniciadas();
    UnidadesIniciadas(const UnidadesIniciadas&) = delete;
    UnidadesIniciadas& operator=(const UnidadesIniciadas&) = delete;

private:
    const std::vector<Unidade>& unidades_;
};

} // namespace execucao
