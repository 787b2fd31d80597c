-- The whole merge as one set-based script in one transaction, with no batches, savepoints or progress: the floor that
-- the tool's engine is measured against. Its statements come from the merge's own rules (bench_mesclagem puts them in
-- from the run's options, each where its name stands after a colon): chave the grouping key, cor and tam the group's
-- colour and size, mapeamento the run's mapping of each duplicate to its survivor, and the re-pointings, deletions,
-- survivor update and extra barcodes. The names go without their colons here: a value would be put into this comment
-- too, and one of several lines would break out of it.
begin;
set local work_mem = '256MB';

create temp table piso_grupos on commit drop as
select row_number() over (order by :chave) as ordem, codbar, :cor as codpad, :tam as codtam, count(*) as qua, :sobrevivente as cod
from mercador where :agrupaveis group by :chave;

create temp table piso_mapa on commit drop as
:mapeamento;
analyze piso_mapa;

:repontamentos

:exclusao_duplicados;
:exclusao_precos;
:atualizacao;

:codigos_extras;
commit;
