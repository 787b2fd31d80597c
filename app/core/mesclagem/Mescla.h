#pragma once

#include "app/core/regras/Mesclagem.h"

namespace mesclagem {

// Merges the duplicates of the store behind `conexao` (the rules in Regras.h, the engine in MotorMesclagem.h). Each
// group is merged whole or not at all. A role that may not do what the run does to a store table is refused before
// anything changes (ErroSemPermissao). A re-pointing on a table the database lacks is reported and the group goes on;
// any other refused re-pointing leaves its group untouched, reported with the server's reason, and the run goes on;
// any other failure throws, leaving earlier groups merged; a stop throws MesclagemInterrompida.
regras::ResumoMesclagem Mescla(dados::ConexaoPg& conexao, const regras::OpcoesMesclagem& opcoes, regras::ObservadorMesclagem& observador);

// How many placeholder barcodes a run with `opcoes` leaves out (Regras::genericos), from one read of mercador: none
// when the run names its barcode.
int ContaGenericos(dados::ConexaoPg& conexao, const regras::OpcoesMesclagem& opcoes);
// The same, as a front says it before its questions: without waiting for a lock on mercador (another session holding
// it throws at once, and the run that follows meets it as runs do), and out of any transaction again afterwards.
int ContaGenericosSemEspera(dados::ConexaoPg& conexao, const regras::OpcoesMesclagem& opcoes);

// What a run with `opcoes` would change as the store stands: the groups with duplicates it would merge, and the products
// without duplicates whose filter, colour or size the survivor update would change. Read as ContaGenericosSemEspera
// reads, for the fronts to say, instead of their questions, that a run would do nothing.
struct TrabalhoDaRodada {
    qint64 produtos = 0; // the products the run groups (of the barcode named, when it names one)
    qint64 comDuplicados = 0;
    qint64 semDuplicado = 0;
    bool nada() const { return comDuplicados == 0 && semDuplicado == 0; }
};
TrabalhoDaRodada ContaTrabalhoSemEspera(dados::ConexaoPg& conexao, const regras::OpcoesMesclagem& opcoes);

} // namespace mesclagem
