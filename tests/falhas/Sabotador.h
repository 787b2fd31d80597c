#pragma once

#include "app/core/dados/Dados.h"
#include "tests/support/MotorTeste.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// Follows the run like the window does, and acts when it reaches one group.
struct Sabotador : Registro {
    int alvo = 0;
    std::function<void(int ordem)> acao;
    std::atomic<int> atual{0};
    void grupo(int ordem, const QString& codbar) override
    {
        Registro::grupo(ordem, codbar);
        atual = ordem;
        if (acao && (alvo == 0 || ordem == alvo))
            acao(ordem);
    }
};

// When, relative to the group in hand, a fault strikes.
enum class Momento {
    EntreGrupos, // before the group's first statement
    MeioDoGrupo, // while the group waits on a table that another session holds locked, after its first steps
    Aleatorio, // a few milliseconds after the group began, wherever the run then is
};

inline const char* nomeDe(Momento m)
{
    switch (m) {
    case Momento::EntreGrupos:
        return "EntreGrupos";
    case Momento::MeioDoGrupo:
        return "MeioDoGrupo";
    case Momento::Aleatorio:
        break;
    }
    return "Aleatorio";
}

// The fault tests run with batches of one group (the path a refusing group takes) or of several.
inline regras::OpcoesMesclagem opcoesDe(int tamanhoLote)
{
    regras::OpcoesMesclagem o;
    o.tamanhoLote = tamanhoLote;
    return o;
}

inline std::string nomeDoLote(int tamanhoLote) { return tamanhoLote == 1 ? "LoteDeUm" : "LoteDe" + std::to_string(tamanhoLote); }

// Strikes `falha` at the moment asked. Item table itedevco is re-pointed mid-group, after the extra barcodes
// and the first re-pointings: holding it locked stops the run there until the fault strikes.
class Golpe {
public:
    using Conecta = std::function<std::unique_ptr<dados::ConexaoPg>()>;

    Golpe(Momento momento, Conecta conecta, std::function<void()> falha, int atrasoMicros)
        : momento_(momento), conecta_(std::move(conecta)), falha_(std::move(falha)), atraso_(atrasoMicros)
    {}
    ~Golpe()
    {
        if (linha_.joinable())
            linha_.join();
    }

    // Called from the observer, on the run's thread, with the server process id of the run's connection.
    void dispara(int pidRodada)
    {
        switch (momento_) {
        case Momento::EntreGrupos:
            falha_();
            golpeou_ = true;
            return;
        case Momento::Aleatorio:
            linha_ = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::microseconds(atraso_));
                falha_();
                golpeou_ = true;
            });
            return;
        case Momento::MeioDoGrupo:
            bloqueio_ = conecta_();
            bloqueio_->executa(QStringLiteral("begin"));
            bloqueio_->executa(QStringLiteral("lock table itedevco in access exclusive mode"));
            linha_ = std::thread([this, pidRodada] {
                auto vigia = conecta_();
                QElapsedTimer t;
                t.start();
                while (t.elapsed() < 20000) {
                    const auto r
                        = vigia->executa(QStringLiteral("select wait_event_type from pg_stat_activity where pid = $1"), {pidRodada});
                    if (r.linhas() == 1 && r.texto(0, 0) == QLatin1String("Lock")) {
                        falha_();
                        golpeou_ = true;
                        break;
                    }
                    QThread::msleep(2);
                }
                try {
                    bloqueio_->executa(QStringLiteral("rollback"));
                } catch (const dados::ErroBanco&) {
                    // The fault may have taken this session down too.
                }
            });
            return;
        }
    }
    void espera()
    {
        if (linha_.joinable())
            linha_.join();
    }
    bool golpeou() const { return golpeou_; }

private:
    Momento momento_;
    Conecta conecta_;
    std::function<void()> falha_;
    int atraso_;
    std::thread linha_;
    std::unique_ptr<dados::ConexaoPg> bloqueio_;
    std::atomic<bool> golpeou_{false};
};
