#pragma once

#include "app/core/dados/Dados.h"
#include "app/core/mesclagem/Mescla.h"
#include "referencia/ConexaoTeste.h"
#include "referencia/TabelasLoja.h"
#include "tests/support/BancoTeste.h"

#include <QStringList>

#include <memory>

// Records what the engine reports, as the window would show it.
struct Registro : regras::ObservadorMesclagem {
    int total = -1;
    QList<int> ordens;
    QStringList codbars;
    QStringList erros;
    void inicio(int t) override { total = t; }
    void grupo(int ordem, const QString& codbar) override
    {
        ordens << ordem;
        codbars << codbar;
    }
    void erro(const QString& linha) override { erros << linha; }
};

// A test database plus a connection of the tool's own data-access layer to it.
class MotorTeste : public BancoTeste {
protected:
    std::unique_ptr<dados::ConexaoPg> conecta() const { return ConectaTeste(servidor(), nomeBanco()); }
    regras::ResumoMesclagem mescla(const regras::OpcoesMesclagem& opcoes, Registro& registro) const
    {
        auto c = conecta();
        return mesclagem::Mescla(*c, opcoes, registro);
    }
    // One line per row, columns joined by '|', null shown as ~.
    QStringList tabela(const QString& sql) const
    {
        QStringList out;
        for (const QStringList& l : linhas(sql)) {
            QStringList cols;
            for (const QString& c : l)
                cols << (c.isNull() ? QStringLiteral("~") : c);
            out << cols.join(u'|');
        }
        return out;
    }
    QStringList itens() const
    {
        QStringList out;
        for (const QString& t : TabelasDeItens())
            out << tabela(QStringLiteral("select '%1', codmer from %1 order by cod").arg(t));
        return out;
    }
    // One row in every item table for each code.
    void itensPara(const QList<int>& codigos) const
    {
        for (int c : codigos)
            for (const QString& t : TabelasDeItens())
                executa(QStringLiteral("insert into %1 (codmer, qua) values (%2, 1)").arg(t).arg(c));
    }
};
