#pragma once

#include <signal.h>

// Ctrl-C and SIGTERM go to `tratador` while this lives (a run in progress stops cleanly); before and after, they keep
// their usual effect.
class SinaisParada {
public:
    explicit SinaisParada(void (*tratador)(int))
    {
        struct sigaction acao = {};
        acao.sa_handler = tratador;
        sigemptyset(&acao.sa_mask);
        acao.sa_flags = SA_RESTART;
        sigaction(SIGINT, &acao, &antigoInt_);
        sigaction(SIGTERM, &acao, &antigoTerm_);
    }
    ~SinaisParada()
    {
        sigaction(SIGINT, &antigoInt_, nullptr);
        sigaction(SIGTERM, &antigoTerm_, nullptr);
    }
    SinaisParada(const SinaisParada&) = delete;
    SinaisParada& operator=(const SinaisParada&) = delete;

private:
    struct sigaction antigoInt_ = {};
    struct sigaction antigoTerm_ = {};
};
