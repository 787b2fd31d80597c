#pragma once

#include "tests/business/BemaFalsa.h"

#include <QLockFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// The program's folder, where the printer binding looks first, shared by every test program of this folder that
// puts the stand-in libraries there: one test at a time (ctest runs cases in parallel), nothing left behind.
class PastaBema {
public:
    PastaBema();
    ~PastaBema();
    PastaBema(const PastaBema&) = delete;
    PastaBema& operator=(const PastaBema&) = delete;

    // Copies the stand-in `variante` into `pasta` (the program's folder when empty) as `arquivo`; answers its path.
    QString instala(VarianteBema variante, const QString& arquivo, const QString& pasta = {});
    void remove(const QString& arquivo);
    QString caminho(const QString& arquivo) const;

    // Lines the libraries wrote on loading and release ("carregou 1", "liberou 2"...).
    QStringList diario() const;

    // Whether the file at `caminho` is loaded in this process; the question itself never loads it.
    static bool carregada(const QString& caminho);
    // What the loaded library at `caminho` recorded; empty when it is not loaded.
    static std::optional<RegistroBema> registro(const QString& caminho);

private:
    void limpa();

    QString pasta_;
    std::unique_ptr<QLockFile> trava_;
    QTemporaryDir temporaria_;
    QStringList instalados_;
};

// The platform's names of "BemaMFD.dll" and "BemaMFD2.dll".
QString nomeGeral();
QString nomeMP2100();
