#include "app/core/mesclagem/EtapasLote.h"

#include "app/core/dados/Comando.h"

#include <QRegularExpression>
#include <QSet>

#include <stdexcept>

using regras::GrupoGravado;
using regras::Regras;
using regras::TabelasDaRodada;

namespace mesclagem {

namespace {

// Statements built of the tool's own fragments alone, in pairs of slot and fragment.
dados::Comando Sql(const QString& modelo, std::initializer_list<std::pair<const char*, QString>> trechos)
{
    dados::Comando sql(modelo);
    for (const auto& [slot, trecho] : trechos)
        sql.trecho(QLatin1String(slot), trecho);
    return sql;
}

} // namespace

EtapasLote::EtapasLote(dados::ConexaoPg& conexao, RelacoesTrabalho& relacoes, const Regras& regras, const TabelasDaRodada& tabelas,
                       const Escrita& escrita)
    : c_(conexao), relacoes_(relacoes), regras_(regras), tabelas_(tabelas), escrita_(escrita)
{}

// Read under the mapping's locks, so a description the store edits meanwhile cannot slip past the comparison; the
// comparison itself is the tool's (Regras::destoantes), not the server's, whose text functions follow its locale.
qint64 EtapasLote::comparaDescricoes(Lote& lote, bool recusa)
{
    const dados::Comando sql = Sql(QStringLiteral(R"(select m.ordem, m.duplicado, s.mer as fica, d.mer as sai
  from :mapa m
  join :produtos d on d.cod = m.duplicado
  join :produtos s on s.cod = m.sobrevivente
 order by m.ordem, m.duplicado)"),
                                   {{"mapa", relacoes_.mapa()}, {"produtos", regras::loja::Produtos}});
    const dados::Resultado r = relacoes_.executa(sql.texto());
    QMap<qint64, QString> suspeitos;
    destoantes_.clear();
    for (int i = 0; i < r.linhas();) {
        const qint64 ordem = r.inteiro(i, QStringLiteral("ordem"));
        const QString fica = r.texto(i, QStringLiteral("fica"));
        QStringList codigos, saem;
        for (; i < r.linhas() && r.inteiro(i, QStringLiteral("ordem")) == ordem; ++i) {
            codigos << r.texto(i, QStringLiteral("duplicado"));
            saem << r.texto(i, QStringLiteral("sai"));
        }
        QStringList outras;
        for (qsizetype d : Regras::destoantes(fica, saem))
            outras << saem[d];
        if (outras.isEmpty())
            continue;
        destoantes_.insert(ordem, Regras::motivoDestoantes(fica, outras));
        suspeitos.insert(ordem, Regras::linhaRecusa(regras::loja::Produtos, codigos.join(u','), destoantes_.value(ordem)));
    }
    lote.suspeitos = suspeitos.size();
    if (!recusa || suspeitos.isEmpty())
        return 0;
    for (auto it = suspeitos.cbegin(); it != suspeitos.cend(); ++it)
        if (!lote.recusas.contains(it.key()))
            lote.recusas.insert(it.key(), it.value());
    return relacoes_.tiraRecusados(lote.recusas);
}

void EtapasLote::leFormas()
{
    formas_.clear();
    if (!regras_.equivalentes())
        return;
    static const QRegularExpression digitos(QStringLiteral("^[0-9]+$"));
    const dados::Resultado r = relacoes_.executa(Regras::formasEquivalentes(relacoes_.mapa()));
    for (int i = 0; i < r.linhas(); ++i) {
        const QString forma = r.texto(i, QStringLiteral("forma"));
        // Only digits go into the statement as they are.
        if (!digitos.match(forma).hasMatch())
            throw std::logic_error("forma de código de barras que não é só de dígitos");
        formas_ << Forma{
            .ordem = r.inteiro(i, QStringLiteral("ordem")), .forma = forma, .sobrevivente = r.inteiro(i, QStringLiteral("sobrevivente"))};
    }
}

// A row pointed at a duplicate after the re-pointing would be left pointing at a deleted product.
void EtapasLote::trava(dados::ConexaoPg& conexao, const QString& tabela)
{
    conexao.executa(Sql(QStringLiteral("lock table :tabela in share row exclusive mode"), {{"tabela", tabela}}));
}

// The lookup of every group of the batch at once, as the store stands now. The duplicates and the survivors stay as
// read until the batch ends: another session can neither change nor delete them in between.
qint64 EtapasLote::mapeia(Lote& lote)
{
    dados::Comando selecao(QStringLiteral(R"(:mapeamento
and g.ordem between :primeiro and :ultimo
for update of m)"));
    selecao.trecho(QStringLiteral("mapeamento"), regras_.mapeamento(relacoes_.grupos()));
    selecao.valor(QStringLiteral("primeiro"), lote.primeiro).valor(QStringLiteral("ultimo"), lote.ultimo());
    const QStringList codigos = relacoes_.mapeia(selecao);
    // Duplicates that later leave the mapping (a survivor replaced, a group refused) only widen this filter: the join
    // still decides.
    lote.codigos = codigos.join(u',');
    // The survivors are reached by code: for a batch's few thousand of them, the planner would read all of mercador.
    dados::Comando sobreviventes = Sql(QStringLiteral(R"(select count(*) from (
select 1
  from :produtos
 where cod = any(array(select g.cod from :grupos g where g.ordem between :primeiro and :ultimo and :comDuplicados))
   for update) x)"),
                                       {{"produtos", regras::loja::Produtos},
                                        {"grupos", relacoes_.grupos()},
                                        {"comDuplicados", Regras::temDuplicados(QStringLiteral("g"))}});
    sobreviventes.valor(QStringLiteral("primeiro"), lote.primeiro).valor(QStringLiteral("ultimo"), lote.ultimo());
    relacoes_.executa(sobreviventes.texto(), sobreviventes.parametros());
    return codigos.size();
}

// The store changed under the run: one set-based pass would not re-point in two hops as merging the groups one after
// the other does.
bool EtapasLote::encadeado()
{
    // Counted rather than asked with exists: the planner would bet on finding a row at once and loop.
    const dados::Comando sql
        = Sql(QStringLiteral("select count(*) from :mapa a join :mapa b on b.duplicado = a.sobrevivente"), {{"mapa", relacoes_.mapa()}});
    return relacoes_.executa(sql.texto()).inteiro(0, QStringLiteral("count")) > 0;
}

qint64 EtapasLote::gruposMapeados()
{
    const dados::Comando sql = Sql(QStringLiteral("select count(distinct ordem) from :mapa"), {{"mapa", relacoes_.mapa()}});
    return relacoes_.executa(sql.texto()).inteiro(0, QStringLiteral("count"));
}

// The survivors' update, journalled as they were for exactly the groups it changes; refused groups are left out. The
// batch's range and the refused groups go in as numbers: the journal's statement takes the list as it is.
void EtapasLote::atualizaSobreviventes(const Lote& lote)
{
    const QString& gruposRel = relacoes_.grupos();
    QString recusados;
    for (auto it = lote.recusas.cbegin(); it != lote.recusas.cend(); ++it)
        recusados += QStringLiteral(" and ordem <> ") + QString::number(it.key());
    const QString grupos
        = Sql(QStringLiteral("select cod from :grupos where ordem between :primeiro and :ultimo"),
              {{"grupos", gruposRel}, {"primeiro", QString::number(lote.primeiro)}, {"ultimo", QString::number(lote.ultimo())}})
              .texto();
    for (const QString& sql : escrita_.antesDosSobreviventes(gruposRel, grupos + recusados, lote.primeiro, lote.ultimo()))
        relacoes_.executa(sql);
    // Reached by code, as the survivors are locked.
    const QString alcance = escrita_.sobreviventes(grupos, recusados, lote.primeiro, lote.ultimo());
    relacoes_.executa(regras_.atualizacaoSobrevivente(QStringLiteral("= any(array(") + alcance + QStringLiteral("))")));
}

void EtapasLote::excluiDuplicados(Lote& lote)
{
    const QString& mapa = relacoes_.mapa();
    for (const QString& sql : escrita_.cascata(regras::loja::Produtos, mapa))
        relacoes_.executa(sql);
    relacoes_.executa(escrita_.exclusaoDuplicados(mapa));
    // Counted rather than trusted: a product the store kept would lose its items to the survivor, its code would be
    // an extra barcode of another, and no undo could give it back.
    const dados::Comando sql = Sql(QStringLiteral(R"(select m.ordem, string_agg(m.duplicado::text, ',' order by m.duplicado) as lista
  from :mapa m
 where m.duplicado in (select p.cod from :produtos p where p.cod in (select duplicado from :mapa))
 group by m.ordem
 order by m.ordem)"),
                                   {{"mapa", mapa}, {"produtos", regras::loja::Produtos}});
    const dados::Resultado mantidos = relacoes_.executa(sql.texto());
    for (int i = 0; i < mantidos.linhas(); ++i) {
        const qint64 ordem = mantidos.inteiro(i, QStringLiteral("ordem"));
        if (!lote.recusas.contains(ordem))
            lote.recusas.insert(ordem,
                                Regras::linhaRecusa(regras::loja::Produtos, mantidos.texto(i, QStringLiteral("lista")),
                                                    QStringLiteral("o banco não apagou esses produtos: um gatilho ou uma "
                                                                   "regra da loja os manteve")));
    }
}

// The batch's written forms as a relation (ordem, forma, sobrevivente). A group refused since its forms were read has
// left the mapping, and takes its forms with it. The forms are digits only (see leFormas), written as they are.
QString EtapasLote::relacaoFormas() const
{
    QStringList valores;
    for (const Forma& f : std::as_const(formas_))
        valores << u'(' + QString::number(f.ordem) + QStringLiteral("::bigint, '") + f.forma + QStringLiteral("'::text, ")
                + QString::number(f.sobrevivente) + QStringLiteral("::bigint)");
    return Sql(QStringLiteral(
                   "(select v.* from (values :valores) v(ordem, forma, sobrevivente) where v.ordem in (select ordem from :mapa))"),
               {{"valores", valores.join(QStringLiteral(", "))}, {"mapa", relacoes_.mapa()}})
        .texto();
}

// What the insertion leaves out, asked once nobody else writes the extra barcodes, so that the groups' details list
// what it adds.
void EtapasLote::tiraFormasQueJaTem()
{
    if (formas_.isEmpty())
        return;
    const dados::Comando sql = Sql(QStringLiteral(R"(select f.ordem, f.forma
  from :formas f
 where not exists (select 1 from :extras x where x.codmer = f.sobrevivente and x.codbar = f.forma))"),
                                   {{"formas", relacaoFormas()}, {"extras", tabelas_.codigosExtras().nome}});
    const dados::Resultado r = relacoes_.executa(sql.texto());
    QSet<QPair<qint64, QString>> entram;
    for (int i = 0; i < r.linhas(); ++i)
        entram.insert(qMakePair(r.inteiro(i, QStringLiteral("ordem")), r.texto(i, QStringLiteral("forma"))));
    formas_.removeIf([&](const Forma& f) { return !entram.contains(qMakePair(f.ordem, f.forma)); });
}

// A sequence does not roll back: codes drawn by an insert that then fails would make every group written after it get
// other codes than a group at a time gives them. The insert's draws are given back when it fails; meanwhile mercodbar
// is locked against other writers, so nobody else draws in between, and a sequence that another table also draws
// from, or one this role may not read and set, is left alone. Deferred checks run here, before the draws, so that the
// commit has nothing left to refuse.
qint64 EtapasLote::insereCodigosExtras()
{
    const QString& tabela = tabelas_.codigosExtras().nome;
    trava(c_, tabela);
    c_.executa(QStringLiteral("set constraints all immediate"));
    if (!sequenciasLidas_)
        leSequencias(tabela);
    QList<QPair<QString, QString>> estados; // last_value, is_called
    for (const QString& sequencia : std::as_const(sequencias_)) {
        const dados::Resultado r
            = c_.executa(Sql(QStringLiteral("select last_value, is_called from :sequencia"), {{"sequencia", sequencia}}));
        estados << qMakePair(r.texto(0, QStringLiteral("last_value")), r.texto(0, QStringLiteral("is_called")));
    }
    tiraFormasQueJaTem();
    const QString& mapa = relacoes_.mapa();
    const QString formas = formas_.isEmpty() ? QString() : relacaoFormas();
    return dados::TentaNoPonto(
        c_, [&] { return relacoes_.executa(escrita_.insercaoCodigosExtras(mapa, formas)).linhasAfetadas(); },
        [&](const dados::ErroBanco&) -> qint64 {
            for (qsizetype i = 0; i < sequencias_.size(); ++i) {
                dados::Comando setval(QStringLiteral("select setval(:sequencia::regclass, :valor::bigint, :chamada::boolean)"));
                setval.valor(QStringLiteral("sequencia"), sequencias_[i]).valor(QStringLiteral("valor"), estados[i].first);
                c_.executa(setval.valor(QStringLiteral("chamada"), estados[i].second));
            }
            throw;
        });
}

// The sequences that only `tabela`'s defaults or its owned columns draw from, and that this role may read and set.
void EtapasLote::leSequencias(const QString& tabela)
{
    sequencias_.clear();
    dados::Comando sql(QStringLiteral(R"(select s.oid::regclass::text as sequencia
  from pg_class s
 where s.relkind = 'S'
   and case when s.relkind = 'S' then has_sequence_privilege(s.oid, 'SELECT') and has_sequence_privilege(s.oid, 'UPDATE') end
   and (exists (select 1
                  from pg_depend d
                  join pg_attrdef a on a.oid = d.objid
                 where d.classid = 'pg_attrdef'::regclass and d.refobjid = s.oid and a.adrelid = to_regclass(:tabela))
        or exists (select 1
                     from pg_depend d
                    where d.classid = 'pg_class'::regclass and d.objid = s.oid
                      and d.refclassid = 'pg_class'::regclass and d.refobjid = to_regclass(:tabela) and d.deptype = 'i'))
   and not exists (select 1
                     from pg_depend d
                     join pg_attrdef a on a.oid = d.objid
                    where d.classid = 'pg_attrdef'::regclass and d.refobjid = s.oid and a.adrelid <> to_regclass(:tabela)))"));
    const dados::Resultado r = c_.executa(sql.valor(QStringLiteral("tabela"), tabela));
    for (int i = 0; i < r.linhas(); ++i)
        sequencias_ << r.texto(i, QStringLiteral("sequencia"));
    sequenciasLidas_ = true;
}

// Read before the commit, while the batch's mapping still holds what it merged; a refused group has left the mapping.
QList<GrupoGravado> EtapasLote::leDetalhes(const Lote& lote)
{
    dados::Comando sql = Sql(QStringLiteral(R"(select g.ordem, g.codbar, g.codpad, g.codtam, g.cod, s.mer,
       string_agg(m.duplicado::text, ',' order by m.duplicado) as duplicados,
       string_agg(:extra, ',' order by m.duplicado) as codigos_extras
  from :grupos g
  left join :produtos s on s.cod = g.cod
  left join :mapa m on m.ordem = g.ordem
 where g.ordem between :primeiro and :ultimo and :comDuplicados
 group by g.ordem, g.codbar, g.codpad, g.codtam, g.cod, s.mer
 order by g.ordem)"),
                             {{"extra", Regras::codigoExtra(QStringLiteral("m.duplicado"))},
                              {"grupos", relacoes_.grupos()},
                              {"produtos", regras::loja::Produtos},
                              {"mapa", relacoes_.mapa()},
                              {"comDuplicados", Regras::temDuplicados(QStringLiteral("g"))}});
    sql.valor(QStringLiteral("primeiro"), lote.primeiro).valor(QStringLiteral("ultimo"), lote.ultimo());
    const dados::Resultado r = relacoes_.executa(sql.texto(), sql.parametros());
    QList<GrupoGravado> grupos;
    for (int i = 0; i < r.linhas(); ++i) {
        const qint64 ordem = r.inteiro(i, QStringLiteral("ordem"));
        const bool recusado = lote.recusas.contains(ordem);
        // Its duplicates gone since the grouping: nothing was merged.
        if (r.nulo(i, QStringLiteral("duplicados")) && !recusado)
            continue;
        GrupoGravado g{
            .ordem = ordem,
            .codbar = r.texto(i, QStringLiteral("codbar")),
            .cor = r.texto(i, QStringLiteral("codpad")),
            .tamanho = r.texto(i, QStringLiteral("codtam")),
            .sobrevivente = r.inteiro(i, QStringLiteral("cod")),
            .descricao = r.texto(i, QStringLiteral("mer")),
            .duplicados = {},
            .codigosExtras = r.texto(i, QStringLiteral("codigos_extras")).split(u',', Qt::SkipEmptyParts),
            .descricoesDiferentes = destoantes_.value(ordem),
            .recusado = recusado,
            .erros = {},
        };
        for (const QString& d : r.texto(i, QStringLiteral("duplicados")).split(u',', Qt::SkipEmptyParts))
            g.duplicados << d.toLongLong();
        if (!g.recusado)
            for (const Forma& f : std::as_const(formas_))
                if (f.ordem == g.ordem)
                    g.codigosExtras << f.forma;
        grupos << g;
    }
    return grupos;
}

} // namespace mesclagem
