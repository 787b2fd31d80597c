#pragma once

#include <QList>
#include <QPair>
#include <QString>

// A store whose invoices brought products without a barcode of their own: 40 unrelated products (101-140) with
// "SEM GTIN", three (201-203) with only zeros, two (211, 212) with " sem-gtin " (another spelling, another barcode), two
// (221, 222) with one digit thirteen times, one (231) alone with "SEM GTIN " (nothing to merge); beside them ordinary
// duplicates, some of which only look like placeholders: 7891000100012 (301-303), 0000000000017 (311, 312), the short
// internal codes 22 (321, 322) and 11111 (331, 332). Every product has a row in every item table, a price row and an
// extra barcode.
inline const char* const LojaGenericos = R"SQL(
insert into mercador (cod, codbar, codpad, codtam, filtro, mer)
select n, 'SEM GTIN', null, null, 1, (array['Parafuso sextavado', 'Detergente neutro', 'Doce de abóbora', 'Fita isolante',
                                            'Queijo minas'])[n % 5 + 1] || ' ' || n
from generate_series(101, 140) n;
insert into mercador (cod, codbar, codpad, codtam, filtro, mer) values
 (201, '0000000000000', null, null, 1, 'Lâmpada 9W'), (202, '0000000000000', null, null, 1, 'Pão de queijo'),
 (203, '0000000000000', null, null, 1, 'Vassoura'),
 (211, ' sem-gtin ', null, null, 1, 'Carvão 3kg'), (212, ' sem-gtin ', null, null, 1, 'Vela branca'),
 (221, '1111111111111', null, null, 1, 'Pilha AA'), (222, '1111111111111', null, null, 1, 'Sabonete'),
 (231, 'SEM GTIN ', null, null, 1, 'Cola branca'),
 (301, '7891000100012', null, null, 1, 'Arroz 5kg'), (302, '7891000100012', null, null, 1, 'ARROZ 5KG'),
 (303, '7891000100012', null, null, 1, 'Arroz tipo 1 5kg'),
 (311, '0000000000017', null, null, 1, 'Feijão 1kg'), (312, '0000000000017', null, null, 1, 'FEIJÃO 1KG'),
 (321, '22', null, null, 1, 'Banana kg'), (322, '22', null, null, 1, 'BANANA KG'),
 (331, '11111', null, null, 1, 'Tomate kg'), (332, '11111', null, null, 1, 'TOMATE KG');
insert into itepedsa (codmer, qua) select cod, 1 from mercador order by cod;
insert into itepeden (codmer, qua) select cod, 2 from mercador order by cod;
insert into itedev (codmer, qua) select cod, 3 from mercador order by cod;
insert into itedevco (codmer, qua) select cod, 4 from mercador order by cod;
insert into itedifes (codmer, qua) select cod, 5 from mercador order by cod;
insert into itetrode (codmer, qua) select cod, 6 from mercador order by cod;
insert into itevenco (codmer, qua) select cod, 7 from mercador order by cod;
insert into itetabpr (codtabpre, codmer, valven) select 1, cod, 9.90 from mercador order by cod;
insert into mercodbar (codbar, codmer) select 'X' || cod, cod from mercador order by cod;
)SQL";

// The placeholder barcodes a whole run of that store leaves out, in the order of the barcodes, with their products.
inline const QList<QPair<QString, int>> GenericosDaLoja = {
    {QStringLiteral(" sem-gtin "), 2},
    {QStringLiteral("0000000000000"), 3},
    {QStringLiteral("1111111111111"), 2},
    {QStringLiteral("SEM GTIN"), 40},
};
