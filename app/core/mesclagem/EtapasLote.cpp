#include "app/core/mesclagem/EtapasLote.h"

#include <QRegularExpression>
#include <QSet>

#include <stdexcept>

using diario::Diario;
using regras::GrupoGravado;
using regras::Regras;

namespace mesclagem {

EtapasLote::EtapasLote(dados::ConexaoPg& conexao, RelacoesTrabalho& relacoes, const Regras& regras, const Diario* diario)
    : c_(conexao), relacoes_(relacoes), regras_(regras), diario_(diario)
{}

// Read under the mapping's locks, so a description the store edits meanwhile cannot slip past the comparison; the
// comparison itself is the tool's (Regras::destoantes), not the server's, whose text functions follow its locale.
qint64 EtapasLote::comparaDescricoes(Lote& lote, bool recusa)
{
    const dados::Resultado r = relacoes_.executa(
        QStringLiteral("select m.ordem, m.duplicado, s.mer as fica, d.mer as sai from %1 m join mercador d on d.cod = m.duplicado"
                       " join mercador s on s.cod = m.sobrevivente order by m.ordem, m.duplicado")
            .arg(relacoes_.mapa()));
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
        suspeitos.insert(ordem, Regras::linhaRecusa(QStringLiteral("mercador"), codigos.join(u','), destoantes_.value(ordem)));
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
        formas_ << Forma{r.inteiro(i, QStringLiteral("ordem")), forma, r.inteiro(i, QStringLiteral("sobrevivente"))};
    }
}

// A row pointed at a duplicate after the re-pointing would be left pointing at a deleted product.
void EtapasLote::trava(dados::ConexaoPg& conexao, const QString& tabela)
{
    conexao.executa(QStringLiteral("lock table ") + tabela + QStringLiteral(" in share row exclusive mode"));
}

// The lookup of every group of the batch at once, as the store stands now. The duplicates and the survivors stay as
// read until the batch ends: another session can neither change nor delete them in between.
qint64 EtapasLote::mapeia(Lote& lote)
{
    const QString selecao = regras_.mapeamento(relacoes_.grupos()) + QStringLiteral("\nand g.ordem between $1 and $2\nfor update of m");
    const QStringList codigos = relacoes_.mapeia(selecao, lote.primeiro, lote.ultimo());
    // Duplicates that later leave the mapping (a survivor replaced, a group refused) only widen this filter: the join
    // still decides.
    lote.codigos = codigos.join(u',');
    // The survivors are reached by code: for a batch's few thousand of them, the planner would read all of mercador.
    relacoes_.executa(QStringLiteral("select count(*) from (select 1 from mercador where cod = any(array"
                                     "(select g.cod from %1 g where g.ordem between $1 and $2 and %2)) for update) x")
                          .arg(relacoes_.grupos(), Regras::temDuplicados(QStringLiteral("g"))),
                      {lote.primeiro, lote.ultimo()});
    return codigos.size();
}

// The store changed under the run: one set-based pass would not re-point in two hops as merging the groups one after
// the other does.
bool EtapasLote::encadeado()
{
    // Counted rather than asked with exists: the planner would bet on finding a row at once and loop.
    return relacoes_.executa(QStringLiteral("select count(*) from %1 a join %1 b on b.duplicado = a.sobrevivente").arg(relacoes_.mapa()))
               .inteiro(0, QStringLiteral("count"))
        > 0;
}

qint64 EtapasLote::gruposMapeados()
{
    return relacoes_.executa(QStringLiteral("select count(distinct ordem) from %1").arg(relacoes_.mapa()))
        .inteiro(0, QStringLiteral("count"));
}

// The survivors' update, journalled as they were for exactly the groups it changes; refused groups are left out.
void EtapasLote::atualizaSobreviventes(const Lote& lote)
{
    const QString& gruposRel = relacoes_.grupos();
    QString recusados;
    for (auto it = lote.recusas.cbegin(); it != lote.recusas.cend(); ++it)
        recusados += QStringLiteral(" and ordem <> ") + QString::number(it.key());
    QString grupos = QStringLiteral("select cod from %1 where ordem between %2 and %3").arg(gruposRel).arg(lote.primeiro).arg(lote.ultimo())
        + recusados;
    if (diario_) {
        relacoes_.executa(diario_->grupos(gruposRel, QStringLiteral("in (%1)").arg(grupos), lote.primeiro, lote.ultimo()));
        // A single product the journal left out as needing no change may have been changed since by the store, which
        // the update would then overwrite unjournalled: it reaches only the rows the journal read under their lock.
        grupos = diario_->gravados(lote.primeiro, lote.ultimo()) + recusados;
    }
    // Reached by code, as the survivors are locked.
    relacoes_.executa(regras_.atualizacaoSobrevivente(QStringLiteral("= any(array(%1))").arg(grupos)));
}

void EtapasLote::excluiDuplicados(Lote& lote)
{
    const QString& mapa = relacoes_.mapa();
    if (diario_)
        for (const QString& sql : diario_->cascata(QStringLiteral("mercador"), mapa))
            relacoes_.executa(sql);
    relacoes_.executa(diario_ ? diario_->exclusaoDuplicados(mapa) : Regras::exclusaoDuplicados(mapa));
    // Counted rather than trusted: a product the store kept would lose its items to the survivor, its code would be
    // an extra barcode of another, and no undo could give it back.
    const dados::Resultado mantidos
        = relacoes_.executa(QStringLiteral("select m.ordem, string_agg(m.duplicado::text, ',' order by m.duplicado) as lista from %1 m"
                                           " where m.duplicado in (select p.cod from mercador p where p.cod in (select duplicado from %1))"
                                           " group by m.ordem order by m.ordem")
                                .arg(mapa));
    for (int i = 0; i < mantidos.linhas(); ++i) {
        const qint64 ordem = mantidos.inteiro(i, QStringLiteral("ordem"));
        if (!lote.recusas.contains(ordem))
            lote.recusas.insert(ordem,
                                Regras::linhaRecusa(QStringLiteral("mercador"), mantidos.texto(i, QStringLiteral("lista")),
                                                    QStringLiteral("o banco não apagou esses produtos: um gatilho ou uma "
                                                                   "regra da loja os manteve")));
    }
}

// A sequence does not roll back: codes drawn by an insert that then fails would make every group written after it get
// other codes than a group at a time gives them. The insert's draws are given back when it fails; meanwhile mercodbar
// is locked against other writers, so nobody else draws in between, and a sequence that another table also draws
// from, or one this role may not read and set, is left alone. Deferred checks run here, before the draws, so that the
// commit has nothing left to refuse.
qint64 EtapasLote::insereCodigosExtras()
{
    const QString tabela = Regras::tabelasItens().last();
    trava(c_, tabela);
    c_.executa(QStringLiteral("set constraints all immediate"));
    if (!sequenciasLidas_)
        leSequencias(tabela);
    QList<QPair<QString, QString>> estados; // last_value, is_called
    for (const QString& sequencia : sequencias_) {
        const dados::Resultado r = c_.executa(QStringLiteral("select last_value, is_called from ") + sequencia);
        estados << qMakePair(r.texto(0, QStringLiteral("last_value")), r.texto(0, QStringLiteral("is_called")));
    }
    const QString& mapa = relacoes_.mapa();
    // A group refused since its forms were read has left the mapping, and takes its forms with it.
    const auto relacaoFormas = [&] {
        QStringList valores;
        for (const Forma& f : std::as_const(formas_))
            valores << QStringLiteral("(%1::bigint, '%2'::text, %3::bigint)").arg(f.ordem).arg(f.forma).arg(f.sobrevivente);
        return QStringLiteral("(select v.* from (values %1) v(ordem, forma, sobrevivente) where v.ordem in (select ordem from %2))")
            .arg(valores.join(QStringLiteral(", ")), mapa);
    };
    // What the insertion leaves out, asked now that nobody else writes mercodbar, so that the groups' details list what
    // it adds.
    if (!formas_.isEmpty()) {
        const dados::Resultado r = relacoes_.executa(
            QStringLiteral("select f.ordem, f.forma from %1 f where not exists (select 1 from mercodbar x where x.codmer = f.sobrevivente"
                           " and x.codbar = f.forma)")
                .arg(relacaoFormas()));
        QSet<QPair<qint64, QString>> entram;
        for (int i = 0; i < r.linhas(); ++i)
            entram.insert(qMakePair(r.inteiro(i, QStringLiteral("ordem")), r.texto(i, QStringLiteral("forma"))));
        formas_.removeIf([&](const Forma& f) { return !entram.contains(qMakePair(f.ordem, f.forma)); });
    }
    dados::PontoDeSalvamento ponto(c_);
    try {
        const QString formas = formas_.isEmpty() ? QString() : relacaoFormas();
        const qint64 linhas
            = relacoes_.executa(diario_ ? diario_->insercaoCodigosExtras(mapa, formas) : Regras::insercaoCodigosExtras(mapa, formas))
                  .linhasAfetadas();
        ponto.libera();
        return linhas;
    } catch (const dados::ErroAmbiente&) {
        throw;
    } catch (const dados::ErroBanco&) {
        ponto.desfaz();
        for (qsizetype i = 0; i < sequencias_.size(); ++i)
            c_.executa(QStringLiteral("select setval($1::regclass, $2::bigint, $3::boolean)"),
                       {sequencias_[i], estados[i].first, estados[i].second});
        throw;
    }
}

// The sequences that only `tabela`'s defaults or its owned columns draw from, and that this role may read and set.
void EtapasLote::leSequencias(const QString& tabela)
{
    sequencias_.clear();
    const dados::Resultado r = c_.executa(
        QStringLiteral(
            "select s.oid::regclass::text as sequencia from pg_class s where s.relkind = 'S'\n"
            "and case when s.relkind = 'S' then has_sequence_privilege(s.oid, 'SELECT') and has_sequence_privilege(s.oid, 'UPDATE') "
            "end\n"
            "and (\n"
            "  exists (select 1 from pg_depend d join pg_attrdef a on a.oid = d.objid\n"
            "          where d.classid = 'pg_attrdef'::regclass and d.refobjid = s.oid and a.adrelid = to_regclass($1))\n"
            "  or exists (select 1 from pg_depend d where d.classid = 'pg_class'::regclass and d.objid = s.oid\n"
            "             and d.refclassid = 'pg_class'::regclass and d.refobjid = to_regclass($1) and d.deptype = 'i'))\n"
            "and not exists (select 1 from pg_depend d join pg_attrdef a on a.oid = d.objid\n"
            "                where d.classid = 'pg_attrdef'::regclass and d.refobjid = s.oid and a.adrelid <> to_regclass($1))"),
        {tabela});
    for (int i = 0; i < r.linhas(); ++i)
        sequencias_ << r.texto(i, QStringLiteral("sequencia"));
    sequenciasLidas_ = true;
}

// Read before the commit, while the batch's mapping still holds what it merged; a refused group has left the mapping.
QList<GrupoGravado> EtapasLote::leDetalhes(const Lote& lote)
{
    const dados::Resultado r = relacoes_.executa(
        QStringList{
            QStringLiteral("select g.ordem, g.codbar, g.codpad, g.codtam, g.cod, s.mer,"),
            QStringLiteral("string_agg(m.duplicado::text, ',' order by m.duplicado) as duplicados,"
                           " string_agg(%1, ',' order by m.duplicado) as codigos_extras")
                .arg(Regras::codigoExtra(QStringLiteral("m.duplicado"))),
            QStringLiteral("from %1 g left join mercador s on s.cod = g.cod left join %2 m on m.ordem = g.ordem")
                .arg(relacoes_.grupos(), relacoes_.mapa()),
            QStringLiteral("where g.ordem between $1 and $2 and ") + Regras::temDuplicados(QStringLiteral("g")),
            QStringLiteral("group by g.ordem, g.codbar, g.codpad, g.codtam, g.cod, s.mer order by g.ordem"),
        }
            .join(u'\n'),
        {lote.primeiro, lote.ultimo()});
    QList<GrupoGravado> grupos;
    for (int i = 0; i < r.linhas(); ++i) {
        GrupoGravado g;
        g.ordem = r.inteiro(i, QStringLiteral("ordem"));
        g.recusado = lote.recusas.contains(g.ordem);
        // Its duplicates gone since the grouping: nothing was merged.
        if (r.nulo(i, QStringLiteral("duplicados")) && !g.recusado)
            continue;
        g.codbar = r.texto(i, QStringLiteral("codbar"));
        g.cor = r.texto(i, QStringLiteral("codpad"));
        g.tamanho = r.texto(i, QStringLiteral("codtam"));
        g.sobrevivente = r.inteiro(i, QStringLiteral("cod"));
        g.descricao = r.texto(i, QStringLiteral("mer"));
        for (const QString& d : r.texto(i, QStringLiteral("duplicados")).split(u',', Qt::SkipEmptyParts))
            g.duplicados << d.toLongLong();
        g.codigosExtras = r.texto(i, QStringLiteral("codigos_extras")).split(u',', Qt::SkipEmptyParts);
        if (!g.recusado)
            for (const Forma& f : std::as_const(formas_))
                if (f.ordem == g.ordem)
                    g.codigosExtras << f.forma;
        g.descricoesDiferentes = destoantes_.value(g.ordem);
        grupos << g;
    }
    return grupos;
}

} // namespace mesclagem
