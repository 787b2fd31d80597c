#pragma once

// A small store for the journal's cases that need exact rows: group A (10, 11, 12 in one colour and size; 12
// survives) with rows in two item tables, an extra barcode of 10 and price rows; group B (20, 21) beside it.
inline const char* const LojaPequena = R"SQL(
insert into mercador (cod, codbar, codpad, codtam, filtro, mer) values
 (10, 'A', 'AZ', 'P', 1, 'a10'), (11, 'A', 'AZ', 'P', 1, 'a11'), (12, 'A', 'AZ', 'P', 1, 'a12'),
 (20, 'B', null, null, 1, 'b20'), (21, 'B', null, null, 1, 'b21');
insert into itepedsa (cod, codmer, qua) values (1, 10, 1), (2, 11, 2), (3, 12, 3), (4, 20, 4), (5, 21, 5);
insert into itevenco (cod, codmer, qua) values (1, 10, 1), (2, 11, 1), (3, 21, 1);
insert into mercodbar (codbar, codmer) values ('EXTRA10', 10);
insert into itetabpr (codtabpre, codmer, valven) values (1, 10, 1.5), (1, 11, 2.5), (1, 12, 3.5), (1, 21, 4.5);
)SQL";
