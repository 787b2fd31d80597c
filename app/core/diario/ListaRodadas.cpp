#include "app/core/diario/ListaRodadas.h"

#include "app/core/diario/Esquema.h"
#include "app/core/diario/TabelasDiario.h"
#include "app/core/regras/Regras.h"

using dados::ConexaoPg;

namespace mesclagem {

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
    d.desfecho = r.texto(i, QStringLiteral("desfecho"));
    d.mensagem = r.texto(i, QStringLiteral("mensagem"));
    d.mesclados = r.inteiro(i, QStringLiteral("mesclados"));
    d.desfeitos = r.inteiro(i, QStringLiteral("desfeitos"));
    d.grupos = r.inteiro(i, QStringLiteral("grupos"));
    d.gruposDesfeitos = r.inteiro(i, QStringLiteral("grupos_desfeitos"));
    d.verificacaoEm = r.texto(i, QStringLiteral("verificacao_em"));
    d.verificacaoAchados = r.nulo(i, QStringLiteral("verificacao_achados")) ? -1 : r.inteiro(i, QStringLiteral("verificacao_achados"));
    d.estado = d.gruposDesfeitos == 0 ? EstadoAplicada : d.gruposDesfeitos == d.grupos ? EstadoDesfeita : EstadoDesfeitaEmParte;
    return d;
}

} // namespace

QList<RodadaDiario> ListaRodadas(ConexaoPg& c)
{
    QList<RodadaDiario> rodadas;
    if (!ExisteDiario(c))
        return rodadas;
    const dados::Resultado r = c.executa(
        QStringLiteral("select r.id, to_char(r.inicio, 'DD/MM/YYYY HH24:MI:SS') as inicio, to_char(r.fim, 'DD/MM/YYYY HH24:MI:SS') as fim,"
                       " r.usuario_banco, r.usuario_sistema, r.maquina, r.versao_programa, r.codbar, r.tirar_cores, r.tirar_tamanhos,"
                       " r.desfecho, r.mensagem, to_char(r.verificacao_em, 'DD/MM/YYYY HH24:MI:SS') as verificacao_em,"
                       " r.verificacao_achados,"
                       " (select count(distinct p.ordem) from %2 p where p.rodada = r.id) as mesclados,"
                       " (select count(distinct p.ordem) from %2 p join %3 g using (rodada, ordem)"
                       "  where p.rodada = r.id and g.desfeito is not null) as desfeitos,"
                       " (select count(*) from %3 g where g.rodada = r.id) as grupos,"
                       " (select count(*) from %3 g where g.rodada = r.id and g.desfeito is not null) as grupos_desfeitos"
                       " from %1 r order by r.id desc")
            .arg(diario::Rodada, diario::Produto, diario::Grupo));
    for (int i = 0; i < r.linhas(); ++i)
        rodadas << RodadaDe(r, i);
    return rodadas;
}

ContagemRodada ContaRodada(ConexaoPg& c, qint64 rodada)
{
    // The filter's value after the run, as the survivor update writes it.
    QString filtro = QStringLiteral("0");
    for (const Regras::ColunaSobrevivente& col : Regras::colunasSobrevivente())
        if (col.coluna == QStringLiteral("filtro"))
            filtro = col.valor;
    const dados::Resultado r
        = c.executa(QStringLiteral("select (select count(*) from %1 where rodada = $1) as precos,"
                                   " (select count(*) from %2 where rodada = $1 and %3 is distinct from (%4)::text) as filtros")
                        .arg(diario::Preco, diario::Grupo, diario::Antes(QStringLiteral("filtro")), filtro),
                    {rodada});
    return {r.inteiro(0, QStringLiteral("precos")), r.inteiro(0, QStringLiteral("filtros"))};
}

QList<GrupoDiario> GruposDaRodada(ConexaoPg& c, qint64 rodada)
{
    QList<GrupoDiario> grupos;
    if (!ExisteDiario(c))
        return grupos;
    const dados::Resultado r = c.executa(QStringLiteral("select g.ordem, g.codbar, g.codpad, g.codtam, g.sobrevivente,"
                                                        " string_agg(p.cod::text, ',' order by p.cod) as duplicados,"
                                                        " g.desfeito is not null as desfeito,"
                                                        " (select s.mer from mercador s where s.cod = g.sobrevivente) as descricao"
                                                        " from %1 g join %2 p using (rodada, ordem)"
                                                        " where g.rodada = $1 group by g.ordem, g.codbar, g.codpad, g.codtam,"
                                                        " g.sobrevivente, g.desfeito order by g.ordem")
                                             .arg(diario::Grupo, diario::Produto),
                                         {rodada});
    for (int i = 0; i < r.linhas(); ++i)
        grupos << GrupoDiario{r.inteiro(i, QStringLiteral("ordem")),        r.texto(i, QStringLiteral("codbar")),
                              r.texto(i, QStringLiteral("codpad")),         r.texto(i, QStringLiteral("codtam")),
                              r.inteiro(i, QStringLiteral("sobrevivente")), r.texto(i, QStringLiteral("duplicados")),
                              r.texto(i, QStringLiteral("descricao")),      r.booleano(i, QStringLiteral("desfeito"))};
    return grupos;
}

} // namespace mesclagem
