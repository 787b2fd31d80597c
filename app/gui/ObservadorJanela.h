#pragma once

#include "app/core/regras/Mesclagem.h"

#include <QMutex>
#include <QPointer>
#include <QStringList>

#include <memory>

class TForm1;

// A line of the window's list from text that may hold tabs or line breaks (a server's message): one clean line.
QString UmaLinhaLimpa(const QString& texto);

// Follows a run from the thread that runs it and shows it on the main window, on the window's own thread: the
// caption and gauge follow the groups, refused statements go to the list box. What comes faster than the window
// can take is merged into one update, so that a run of many small groups never floods the window's event queue.
class ObservadorJanela : public regras::ObservadorMesclagem {
public:
    explicit ObservadorJanela(TForm1& janela);

    void inicio(int totalGrupos) override;
    void grupo(int ordem, const QString& codbar) override;
    void erro(const QString& linha) override;

private:
    struct Pendente {
        QMutex m;
        bool postado = false;
        bool inicio = false;
        bool grupo = false;
        int total = 0;
        int ordem = 0;
        QString codbar;
        QStringList linhas;
    };
    void publica(); // with estado_->m held
    static void aplica(TForm1& janela, Pendente& p);

    QPointer<TForm1> janela_;
    std::shared_ptr<Pendente> estado_;
};
