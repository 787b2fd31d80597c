#pragma once

#include "app/core/regras/Mesclagem.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

// The options of the command-line front end; what the window's boxes hold, plus how the run is confirmed.
class LinhaComando {
public:
    enum class Situacao { Valida, Ajuda, Versao, Invalida };

    LinhaComando();
    Situacao interpreta(const QStringList& argumentos);

    // Why the command line was refused (Portuguese, one line).
    const QString& erro() const { return erro_; }
    QString ajuda() const;
    static QString versao();

    const QString& local() const { return local_; }
    // --lojas: the list file of a chain's stores; empty for one store.
    const QString& lojas() const { return lojas_; }
    // --paralelo: how many of the chain's stores run at once.
    int paralelo() const { return paralelo_; }
    // --continuar: the stores whose last journalled run completed with these options are skipped.
    bool continuar() const { return continuar_; }
    const QString& usuario() const { return usuario_; }
    bool sim() const { return sim_; }
    bool simular() const { return simular_; }
    bool previa() const { return previa_; }
    // --diario: list the journalled runs.
    bool listaDiario() const { return listaDiario_; }
    // --desfazer N: the run to undo (0: none); with --codbar, only that barcode's groups of it.
    qint64 desfazer() const { return desfazer_; }
    const QString& codbar() const { return opcoes_.codbar; }
    // The CSV file of --relatorio; empty when not asked for.
    const QString& relatorio() const { return relatorio_; }
    const regras::OpcoesMesclagem& opcoes() const { return opcoes_; }

private:
    // Each answers why the command line is refused, or an empty text.
    QString faltaValor(const QStringList& argumentos) const;
    QString leModo(const QCommandLineParser& parser);
    QString leOpcoes(const QCommandLineParser& parser);
    QString leFrota(const QCommandLineParser& parser);

    QList<QCommandLineOption> definicoes_;
    QString erro_;
    QString local_;
    QString lojas_;
    int paralelo_ = 4;
    bool continuar_ = false;
    QString usuario_;
    bool sim_ = false;
    bool simular_ = false;
    bool previa_ = false;
    bool listaDiario_ = false;
    qint64 desfazer_ = 0;
    QString relatorio_;
    regras::OpcoesMesclagem opcoes_;
};
