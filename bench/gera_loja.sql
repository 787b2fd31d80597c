-- Fills a store laid out as referencia/loja.sql, server-side and repeatably (one seed), for the merge benchmarks.
-- Parameters, written :nome, are put in by bench_mesclagem (or by psql -v nome=valor):
--   :semente     seed for setseed(), between -1 and 1
--   :produtos    products in all; codes 1..:produtos
--   :sem_codbar  of which without barcode (half null, half empty text)
--   :partilha    share of the barcodes carried by more than one product
--   :maior       largest number of products on one barcode (2 to 5)
--   :barras      barcodes to draw (enough to cover the products with a barcode)
--   :variante    chance that a product of a shared barcode has a colour (and, apart, a size) of its own
--   :cor_nula, :cor_vazia   chance that a barcode's colour (and, apart, its size) is null or empty text
--   :itens       rows per item table;  :extras  existing rows of mercodbar;  :precos  rows of itetabpr
select setseed(:semente);

create temp table gera_barras as
select b,
       case when random() < :partilha then 2 + floor(random() * (:maior - 1))::int else 1 end as n,
       case when r < :cor_nula then null when r < :cor_nula + :cor_vazia then '' else 'C' || floor(random() * 20)::int end as cor,
       case when s < :cor_nula then null when s < :cor_nula + :cor_vazia then '' else 'T' || floor(random() * 8)::int end as tam
from (select b, random() as r, random() as s from generate_series(1, :barras) b) x;

-- Codes are dealt at random, so that the survivor (the highest code) is any product of its barcode.
insert into mercador (cod, codbar, codpad, codtam, filtro, mer)
select row_number() over (order by sorteio), codbar, codpad, codtam, 1, 'Produto ' || b
from (
    select g.b, random() as sorteio,
           '789' || lpad(g.b::text, 10, '0') as codbar,
           case when i > 1 and random() < :variante then 'V' || floor(random() * 4)::int else g.cor end as codpad,
           case when i > 1 and random() < :variante then 'W' || floor(random() * 4)::int else g.tam end as codtam
    from gera_barras g, generate_series(1, g.n) i
    order by g.b, i
    limit :produtos - :sem_codbar
) p;

insert into mercador (cod, codbar, codpad, codtam, filtro, mer)
select m.n + i, case when i % 2 = 0 then null else '' end, null, null, 1, 'Sem código ' || i
from (select count(*) as n from mercador) m, generate_series(1, :sem_codbar) i;

insert into itepedsa (codmer, qua) select 1 + floor(random() * :produtos)::int, round((random() * 10)::numeric, 3) from generate_series(1, :itens);
insert into itepeden (codmer, qua) select 1 + floor(random() * :produtos)::int, round((random() * 10)::numeric, 3) from generate_series(1, :itens);
insert into itedev   (codmer, qua) select 1 + floor(random() * :produtos)::int, round((random() * 10)::numeric, 3) from generate_series(1, :itens);
insert into itedevco (codmer, qua) select 1 + floor(random() * :produtos)::int, round((random() * 10)::numeric, 3) from generate_series(1, :itens);
insert into itedifes (codmer, qua) select 1 + floor(random() * :produtos)::int, round((random() * 10)::numeric, 3) from generate_series(1, :itens);
insert into itetrode (codmer, qua) select 1 + floor(random() * :produtos)::int, round((random() * 10)::numeric, 3) from generate_series(1, :itens);
insert into itevenco (codmer, qua) select 1 + floor(random() * :produtos)::int, round((random() * 10)::numeric, 3) from generate_series(1, :itens);

insert into mercodbar (codbar, codmer) select 'X' || i, 1 + floor(random() * :produtos)::int from generate_series(1, :extras) i;
insert into itetabpr (codtabpre, codmer, valven)
select 1 + i % 3, 1 + floor(random() * :produtos)::int, round((random() * 100)::numeric, 2) from generate_series(1, :precos) i;

drop table gera_barras;
