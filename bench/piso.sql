-- The same merge as the tool's, hand-written as one set-based script in one transaction: the floor that the batched
-- engine is measured against. :chave is the grouping (codbar[, codpad][, codtam]), :iguais the matching of colour and
-- size, :cor and :tam the group's colour and size (null when disregarded), :limpa the survivor's emptied columns; bench_mesclagem puts them in from the run's options.
begin;
set local work_mem = '256MB';

create temp table piso_grupos on commit drop as
select row_number() over (order by :chave) as ordem, codbar, :cor as codpad, :tam as codtam, count(*) as qua, max(cod) as cod
from mercador where codbar <> '' group by :chave;

create temp table piso_mapa on commit drop as
select g.ordem, m.cod as duplicado, g.cod as sobrevivente
from piso_grupos g join mercador m on m.codbar = g.codbar and m.cod <> g.cod :iguais
where g.qua >= 2;
analyze piso_mapa;

update ItePedSa t set codmer = m.sobrevivente from piso_mapa m where t.codmer = m.duplicado;
update ItePedEn t set codmer = m.sobrevivente from piso_mapa m where t.codmer = m.duplicado;
update IteDev   t set codmer = m.sobrevivente from piso_mapa m where t.codmer = m.duplicado;
update IteDevCo t set codmer = m.sobrevivente from piso_mapa m where t.codmer = m.duplicado;
update IteDifEs t set codmer = m.sobrevivente from piso_mapa m where t.codmer = m.duplicado;
update IteTroDe t set codmer = m.sobrevivente from piso_mapa m where t.codmer = m.duplicado;
update IteVenCo t set codmer = m.sobrevivente from piso_mapa m where t.codmer = m.duplicado;
update MerCodBar t set codmer = m.sobrevivente from piso_mapa m where t.codmer = m.duplicado;

delete from mercador where cod in (select duplicado from piso_mapa);
delete from IteTabPr where codmer in (select duplicado from piso_mapa);
update mercador set :limpa filtro = 0 where cod in (select cod from piso_grupos);

insert into mercodbar (codbar, codmer)
select case when length(duplicado::text) < 6 then repeat('0', 6 - length(duplicado::text)) || duplicado::text else duplicado::text end,
       sobrevivente
from piso_mapa order by ordem, duplicado;
commit;
