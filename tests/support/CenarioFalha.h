#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <ostream>
#include <vector>

// The failures a technician commonly meets, each set up for real on the test server, so that the window and the
// command line can be shown to give the same sentence for each.
struct CenarioFalha {
    const char* nome;
    QString frase; // part of the Portuguese sentence that says what is wrong and what to check
    QString doServidor; // part of the server's (or libpq's) own text, kept for the record; empty when there is none
};

const std::vector<CenarioFalha>& CenariosFalha();

inline void PrintTo(const CenarioFalha& c, std::ostream* os) { *os << c.nome; }

// What one scenario left in place: a session holding a lock, a role to drop. Undone when destroyed.
class FalhaPreparada {
public:
    ~FalhaPreparada();
    QByteArray senha; // PGPASSWORD for the run; empty: none
    struct Estado;
    std::unique_ptr<Estado> estado;
};

// Prepares `cenario` for a run on the installation folder `pasta` against the test database `banco`: writes its
// config.ini and the tool's settings file `configuracaoFerramenta`, and changes the server as the case needs.
std::unique_ptr<FalhaPreparada> PreparaFalha(const CenarioFalha& cenario, const QString& pasta, const QString& servidor,
                                             const QString& banco, const QString& configuracaoFerramenta);
