#include "app/core/diario/ListaRodadas.h"

#include "app/core/diario/Esquema.h"
#include "app/core/diario/TabelasDiario.h"
#include "app/core/regras/Regras.h"

#include <limits>

using regras::Regras;

using dados::ConexaoPg;

namespace diario {

namespace {

RodadaDiario RodadaDe(const dados::Resultado& r, int i)
{
    RodadaDiario d;
    d.id = r.inteiro(i, QStringLiteral("id"));
    d.inicio = r.texto(i, QStringLiteral("inicio"));
    d.fim = r.texto(i, QStringLiteral("fim"));
    d.usuarioBanco = r.texto(i, QStringLiteral("usuario_banco"));
    d.usuarioSistema = r.texto(i, QStringLiteral("usuario_sistema"));
    d.maquina = r.texto(i, QStringLiteral("maquina"));
    d.versao = r.texto(i, QStringLiteral("versao_programa"));
    d.codbar = r.texto(i, QStringLiteral("codbar"));
    d.tirarCores = r.booleano(i, QStringLiteral("tirar_cores"));
    d.tirarTamanhos = r.booleano(i, QStringLiteral("tirar_tamanhos"));
    d.soParecidos = r.booleano(i, QStringLiteral("so_parecidos"));
    d.codigosEquivalentes = r.booleano(i, QStringLiteral("codigos_equivalentes"));
    d.desfecho = r.texto(i, QStringLiteral("desfecho"));
    d.mensagem = r.texto(i, QStringLiteral("mensagem"));
    d.verificacaoEm = r.texto(i, QStringLiteral("verificacao_em"));
    d.verificacaoAchados = r.nulo(i, QStringLiteral("verificacao_achados")) ? -1 : r.inteiro(i, QStringLiteral("verificacao_achados"));
    return d;
}

// The run's counts from row `i` of `r`, and the state they make.
void Contagens(RodadaDiario& d, const dados::Resultado& r, int i)
{
    d.mesclados = r.inteiro(i, QStringLiteral("mesclados"));
    d.desfeitos = r.inteiro(i, QStringLiteral("desfeitos"));
    d.grupos = r.inteiro(i, QStringLiteral("grupos"));
    d.gruposDesfeitos = r.inteiro(i, QStringLiteral("grupos_desfeitos"));
    d.estado = d.gruposDesfeitos == 0 ? EstadoAplicada : d.gruposDesfeitos == d.grupos ? EstadoDesfeita : EstadoDesfeitaEmParte;
}

// The group has duplicates: the journal kept its deleted products.
QString Mesclado()
{
    return QStringLiteral("exists (select 1 from %1 p where p.rodada = g.rodada and p.ordem = g.ordem)").arg(diario::Produto);
}

// The barcode contains the text in parameter `parametro`, or that is null: bytes against bytes, never a pattern.
QString Contem(const QString& parametro) { return QStringLiteral("(%1::text is null or strpos(g.codbar, %1) > 0)").arg(parametro); }

QVariant Parametro(const QString& texto) { return texto.isEmpty() ? QVariant() : QVariant(texto); }

// The merged groups of run $1 that `onde` picks and orders (alias g; it may end in a limit), each with its deleted
// codes and its survivor's description as the store has it now, read only for the groups picked.
QList<GrupoDiario> LeGrupos(ConexaoPg& c, const QString& onde, const dados::Parametros& parametros)
{
    const dados::Resultado r = c.executa(QStringLiteral("with g as (select g.* from %1 g where g.rodada = $1 and %3 and %4)"
                                                        " select g.ordem, g.codbar, g.codpad, g.codtam, g.sobrevivente,"
                                                        " (select string_agg(p.cod::text, ',' order by p.cod) from %2 p"
                                                        "  where p.rodada = g.rodada and p.ordem = g.ordem) as duplicados,"
                                                        " g.desfeito is not null as desfeito,"
                                                        " (select s.mer from mercador s where s.cod = g.sobrevivente) as descricao"
                                                        " from g order by g.ordem")
                                             .arg(diario::Grupo, diario::Produto, Mesclado(), onde),
                                         parametros);
    QList<GrupoDiario> grupos;
    grupos.reserve(r.linhas());
    for (int i = 0; i < r.linhas(); ++i)
        grupos << GrupoDiario{r.inteiro(i, QStringLiteral("ordem")),        r.texto(i, QStringLiteral("codbar")),
                              r.texto(i, QStringLiteral("codpad")),         r.texto(i, QStringLiteral("codtam")),
                              r.inteiro(i, QStringLiteral("sobrevivente")), r.texto(i, QStringLiteral("duplicados")),
                              r.texto(i, QStringLiteral("descricao")),      r.booleano(i, QStringLiteral("desfeito"))};
    return grupos;
}

struct ContagemGuardada {
    QString coluna;
    QString recontagem;
};

QList<ContagemGuardada> ContagensGuardadas(const QString& rodada)
{
    return {
        {QStringLiteral("grupos"), QStringLiteral("(select count(*) from %1 g where g.rodada = %2)").arg(diario::Grupo, rodada)},
        {QStringLiteral("mesclados"),
         QStringLiteral("(select count(distinct p.ordem) from %1 p where p.rodada = %2)").arg(diario::Produto, rodada)},
        {QStringLiteral("desfeitos"),
         QStringLiteral("(select count(distinct p.ordem) from %1 p join %2 g using (rodada, ordem)"
                        " where p.rodada = %3 and g.desfeito is not null)")
             .arg(diario::Produto, diario::Grupo, rodada)},
        {QStringLiteral("grupos_desfeitos"),
         QStringLiteral("(select count(*) from %1 g where g.rodada = %2 and g.desfeito is not null)").arg(diario::Grupo, rodada)},
    };
}

} // namespace

QString Recontagem(const QString& rodada)
{
    QStringList contagens;
    for (const ContagemGuardada& g : ContagensGuardadas(rodada))
        contagens << QStringLiteral("%1 = %2").arg(g.coluna, g.recontagem);
    return contagens.join(QStringLiteral(", "));
}

void SomaDesfeitos(ConexaoPg& c, qint64 rodada, qint64 grupos, qint64 mesclados)
{
    if (grupos > 0)
        c.executa(QStringLiteral("update %1 set grupos_desfeitos = grupos_desfeitos + $2, desfeitos = desfeitos + $3"
                                 " where id = $1 and grupos_desfeitos is not null and desfeitos is not null")
                      .arg(diario::Rodada),
                  {rodada, grupos, mesclados});
}

QList<RodadaDiario> ListaRodadas(ConexaoPg& c)
{
    QList<RodadaDiario> rodadas;
    if (!ExisteDiario(c))
        return rodadas;
    const dados::Resultado r = c.executa(
        QStringLiteral("select r.id, to_char(r.inicio, 'DD/MM/YYYY HH24:MI:SS') as inicio, to_char(r.fim, 'DD/MM/YYYY HH24:MI:SS') as fim,"
                       " r.usuario_banco, r.usuario_sistema, r.maquina, r.versao_programa, r.codbar, r.tirar_cores, r.tirar_tamanhos,"
                       " r.so_parecidos, r.codigos_equivalentes, r.desfecho, r.mensagem, to_char(r.verificacao_em, 'DD/MM/YYYY "
                       "HH24:MI:SS') as verificacao_em,"
                       " r.verificacao_achados, r.grupos, r.mesclados, r.desfeitos, r.grupos_desfeitos,"
                       " r.grupos_desfeitos is null or r.desfeitos is null or r.grupos is null or r.mesclados is null as sem_contagens"
                       " from %1 r order by r.id desc")
            .arg(diario::Rodada));
    // A run that never closed has no counts of its own: they are counted, for it alone. (In the listing's statement, the
    // recounts' cost, though never run, would have the server compile it first.)
    QStringList recontagens;
    for (const ContagemGuardada& g : ContagensGuardadas(QStringLiteral("$1")))
        recontagens << QStringLiteral("%1 as %2").arg(g.recontagem, g.coluna);
    const QString recontagem = QStringLiteral("select ") + recontagens.join(QStringLiteral(", "));
    for (int i = 0; i < r.linhas(); ++i) {
        RodadaDiario d = RodadaDe(r, i);
        if (r.booleano(i, QStringLiteral("sem_contagens")))
            Contagens(d, c.executa(recontagem, {d.id}), 0);
        else
            Contagens(d, r, i);
        rodadas << d;
    }
    return rodadas;
}

ContagemRodada ContaRodada(ConexaoPg& c, qint64 rodada, bool aposParada)
{
    // The filter's value after the run, as the survivor update writes it.
    QString filtro = QStringLiteral("0");
    for (const Regras::ColunaSobrevivente& col : Regras::colunasSobrevivente())
        if (col.coluna == QStringLiteral("filtro"))
            filtro = col.valor;
    const QString sql = QStringLiteral("select (select count(*) from %1 where rodada = $1) as precos,"
                                       " (select count(*) from %2 where rodada = $1 and %3 is distinct from (%4)::text) as filtros")
                            .arg(diario::Preco, diario::Grupo, diario::Antes(QStringLiteral("filtro")), filtro);
    const dados::Resultado r = aposParada ? c.registra(sql, {rodada}) : c.executa(sql, {rodada});
    return {r.inteiro(0, QStringLiteral("precos")), r.inteiro(0, QStringLiteral("filtros"))};
}

QList<GrupoDiario> GruposDaRodada(ConexaoPg& c, qint64 rodada)
{
    if (!ExisteDiario(c))
        return {};
    return PaginaDeGrupos(c, rodada, {}, 0, std::numeric_limits<int>::max());
}

QList<GrupoDiario> PaginaDeGrupos(ConexaoPg& c, qint64 rodada, const QString& contem, qint64 depoisDe, int limite)
{
    return LeGrupos(c, QStringLiteral("g.ordem > $2 and %1 order by g.ordem limit $3").arg(Contem(QStringLiteral("$4"))),
                    {rodada, depoisDe, limite, Parametro(contem)});
}

qint64 ContaGrupos(ConexaoPg& c, qint64 rodada, const QString& contem)
{
    return c
        .executa(QStringLiteral("select count(*) as grupos from %1 g where g.rodada = $1 and %2 and %3")
                     .arg(diario::Grupo, Contem(QStringLiteral("$2")), Mesclado()),
                 {rodada, Parametro(contem)})
        .inteiro(0, QStringLiteral("grupos"));
}

QList<GrupoDiario> GruposDoCodbar(ConexaoPg& c, qint64 rodada, const QString& codbar)
{
    return LeGrupos(c, QStringLiteral("g.codbar = $2 and g.desfeito is null order by g.ordem"), {rodada, codbar});
}

} // namespace diario
