#pragma once

#include "app/core/regras/Mesclagem.h"

#include <QElapsedTimer>
#include <QString>

// Follows a run on the terminal: "erro:" lines on standard output as they come, progress on standard error
// (a bar redrawn in place on a terminal, an occasional line when standard error goes to a file or a pipe).
class ProgressoTerminal : public regras::ObservadorMesclagem {
public:
    ProgressoTerminal();
    void inicio(int totalGrupos) override;
    void grupo(int ordem, const QString& codbar) override;
    void erro(const QString& linha) override;
    // Leaves the progress display: clears the bar, or writes the last line.
    void termina();

private:
    void desenhaBarra();
    void apagaBarra();
    QString andamento() const;

    bool terminal_;
    bool barraNaTela_ = false;
    bool iniciado_ = false;
    int total_ = 0;
    int atual_ = 0;
    QString codbar_;
    QElapsedTimer relogio_;
    qint64 ultimoDesenho_ = 0;
};
