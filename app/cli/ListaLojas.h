#pragma once

#include "app/core/dados/ConexaoBanco.h"

#include <QList>
#include <QString>

// One store of a chain's list file.
struct Loja {
    int linha = 0; // its line in the file
    QString rotulo; // how the technician reads it in the progress, the summary and the report
    QString local; // an installation folder, read as --local reads it; else `banco` names the store
    dados::ConfigLoja banco;
    QString usuario; // the line's own user; empty: --usuario, else as for one store
};

// The list of a chain's stores: one store a line, either an installation folder (a line starting with /, . or ~) or
// [usuario@]servidor[:porta]/banco, where a server that is a socket folder goes in brackets ([/run/postgresql]);
// either optionally followed by "|" and a label. Blank lines and lines starting with # are skipped.
struct ListaLojas {
    QList<Loja> lojas;
    QString erro; // why the list is refused, naming the line; empty when it is valid
};

ListaLojas LeListaLojas(const QString& arquivo);
ListaLojas InterpretaListaLojas(const QString& texto);
