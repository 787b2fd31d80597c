#pragma once

#include "app/core/Mesclagem.h"

#include <QElapsedTimer>

class TForm1;

// Shows a run on the main window: the caption and gauge follow the groups, refused statements go to the list box.
// The run holds the user-interface thread, so the window is given a paint now and then, never user input.
class ObservadorJanela : public ObservadorMesclagem {
public:
    explicit ObservadorJanela(TForm1& janela);

    void inicio(int totalGrupos) override;
    void grupo(int ordem, const QString& codbar) override;
    void erro(const QString& linha) override;

private:
    void mostra(bool agora);

    TForm1& janela_;
    QElapsedTimer desdePintura_;
};
