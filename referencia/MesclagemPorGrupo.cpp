#include "referencia/MesclagemPorGrupo.h"

#include "app/core/dados/geral.h"
#include "app/core/regras/Regras.h"

using dados::CompletaMascara;
using regras::ObservadorMesclagem;
using regras::OpcoesMesclagem;
using regras::ResumoMesclagem;
using regras::TabelasItens;

using dados::ConexaoPg;
using dados::Parametros;

namespace referencia {

namespace {

struct Grupo {
    QString chave; // what the group's products share: the barcode, or the GTIN where equivalent barcodes join
    QString codbar; // the survivor's barcode
    qint64 qua = 0;
    QString codpad; // null when the column is null or colour is disregarded
    QString codtam;
    qint64 cod = 0; // the survivor: the highest code of the group
};
using Grupos = QList<Grupo>;

// A barcode that names no product: the placeholder an invoice writes ("SEM GTIN", however spelt), only zeros, or one
// digit six times or more, blanks around. Written here on its own, as the engine's rule is.
const QString BarrasGenerica
    = QStringLiteral("codbar ~ '^[[:space:]]*(0+|([1-9])\\2{5,}|[Ss][Ee][Mm][-_.[:space:]]*[Gg][Tt][Ii][Nn])[[:space:]]*$'");

// How many such barcodes, of two products or more, a whole run leaves out.
int Genericos(ConexaoPg& conexao, const OpcoesMesclagem& opcoes)
{
    if (!opcoes.codbar.isEmpty())
        return 0;
    return int(conexao
                   .executa(QStringLiteral("select count(*) from (select codbar from mercador where %1 group by codbar"
                                           " having count(*) > 1) x")
                                .arg(BarrasGenerica))
                   .inteiro(0, 0));
}

// Equivalent barcodes, written here on their own: the digits between blanks, 8, 12, 13 or 14 of them, padded to 14
// and with a check digit that adds up (each digit weighted 3, 1, 3, ... from the left), are one GTIN; any other
// barcode is only itself. Over mercador aliased m, as a lateral k(digitos, gtin, confere).
const QString LateralGtin
    = QStringLiteral("cross join lateral (select d.digitos, lpad(d.digitos, 14, '0') as gtin,"
                     " (select (10 - sum(substr(lpad(d.digitos, 14, '0'), i, 1)::int * (case when i % 2 = 1 then 3 else 1 end)) % 10) % 10"
                     "   = substr(lpad(d.digitos, 14, '0'), 14, 1)::int from generate_series(1, 13) i) as confere"
                     " from (select case when btrim(m.codbar, E' \\t\\n\\r\\f\\013') ~ '^([0-9]{8}|[0-9]{12,14})$'"
                     " then btrim(m.codbar, E' \\t\\n\\r\\f\\013') end as digitos) d) k");
QString Chave(const OpcoesMesclagem& opcoes)
{
    return opcoes.codigosEquivalentes ? QStringLiteral("(case when k.confere then k.gtin else m.codbar end)") : QStringLiteral("m.codbar");
}

Grupos LeGrupos(ConexaoPg& conexao, const OpcoesMesclagem& opcoes)
{
    QStringList colunas = {Chave(opcoes) + QStringLiteral(" as chave"),
                           QStringLiteral("(array_agg(m.codbar order by m.cod desc))[1] as codbar"), QStringLiteral("count(*) as qua")};
    QStringList agrupamento = {Chave(opcoes)};
    if (!opcoes.tirarCores) {
        colunas << QStringLiteral("codpad");
        agrupamento << QStringLiteral("codpad");
    }
    if (!opcoes.tirarTamanhos) {
        colunas << QStringLiteral("codtam");
        agrupamento << QStringLiteral("codtam");
    }
    colunas << QStringLiteral("max(cod) as cod");

    // Products without a barcode are not duplicates of each other: they never form a group.
    QStringList sql = {QStringLiteral("select ") + colunas.join(QStringLiteral(", ")), QStringLiteral("from mercador m ") + LateralGtin,
                       QStringLiteral("where codbar ~ '[^[:space:]]'")};
    Parametros parametros;
    if (!opcoes.codbar.isEmpty()) {
        // The barcode named, and where equivalent barcodes join, every other form of its GTIN.
        sql << (opcoes.codigosEquivalentes
                    ? QStringLiteral("and %1 = (select %1 from (select $1::text as codbar) m %2)").arg(Chave(opcoes), LateralGtin)
                    : QStringLiteral("and codbar = $1"));
        parametros << opcoes.codbar;
    } else {
        // A whole run leaves such products as they are; the technician may still name one such barcode.
        sql << QStringLiteral("and not (") + BarrasGenerica + u')';
    }
    sql << QStringLiteral("group by ") + agrupamento.join(QStringLiteral(", "));
    // A fixed order makes a run reproducible (and a dry run comparable with the real one).
    sql << QStringLiteral("order by ") + agrupamento.join(QStringLiteral(", "));

    const dados::Resultado r = conexao.executa(sql.join(u'\n'), parametros);
    Grupos grupos;
    grupos.reserve(r.linhas());
    const int cChave = r.coluna(QStringLiteral("chave"));
    const int cCodbar = r.coluna(QStringLiteral("codbar"));
    const int cQua = r.coluna(QStringLiteral("qua"));
    const int cCodpad = r.coluna(QStringLiteral("codpad"));
    const int cCodtam = r.coluna(QStringLiteral("codtam"));
    const int cCod = r.coluna(QStringLiteral("cod"));
    for (int i = 0; i < r.linhas(); ++i) {
        Grupo g;
        g.chave = r.texto(i, cChave);
        g.codbar = r.texto(i, cCodbar);
        g.qua = r.inteiro(i, cQua);
        if (cCodpad >= 0)
            g.codpad = r.texto(i, cCodpad);
        if (cCodtam >= 0)
            g.codtam = r.texto(i, cCodtam);
        g.cod = r.inteiro(i, cCod);
        grupos.push_back(std::move(g));
    }
    return grupos;
}

QString AtualizacaoSobrevivente(const OpcoesMesclagem& opcoes, const QString& sobreviventes)
{
    QStringList linhas = {QStringLiteral("update mercador set")};
    if (opcoes.tirarTamanhos)
        linhas << QStringLiteral("codtam='',");
    if (opcoes.tirarCores)
        linhas << QStringLiteral("codpad='',");
    linhas << QStringLiteral("filtro=0 where cod ") + sobreviventes;
    return linhas.join(u'\n');
}

QString Repontamento(const QString& tabela, const QString& novoCodigo, const QString& condicao)
{
    return QStringList{QStringLiteral("Update ") + tabela, QStringLiteral("set codmer = ") + novoCodigo,
                       QStringLiteral("where codmer ") + condicao}
        .join(u'\n');
}

QString LinhaErro(const QString& tabela, const QString& lista) { return QStringLiteral("erro:") + tabela + u' ' + lista; }

QList<qint64> Duplicados(ConexaoPg& conexao, const OpcoesMesclagem& opcoes, const Grupo& g)
{
    QStringList sql = {QStringLiteral("select m.cod from mercador m ") + LateralGtin,
                       QStringLiteral("where ") + Chave(opcoes) + QStringLiteral(" = $1")};
    Parametros parametros = {g.chave};
    // Colour and size match exactly: null with null, empty text with empty text.
    auto filtra = [&](bool considera, const QString& coluna, const QString& valor) {
        if (!considera)
            return;
        if (valor.isNull()) {
            sql << QStringLiteral("and ") + coluna + QStringLiteral(" is null");
        } else {
            parametros << valor;
            sql << QStringLiteral("and ") + coluna + QStringLiteral(" = $") + QString::number(parametros.size());
        }
    };
    filtra(!opcoes.tirarCores, QStringLiteral("codpad"), g.codpad);
    filtra(!opcoes.tirarTamanhos, QStringLiteral("codtam"), g.codtam);
    parametros << g.cod;
    sql << QStringLiteral("and cod <> $") + QString::number(parametros.size());
    sql << QStringLiteral("order by m.cod");
    // Inside the group's transaction the duplicates stay as read until it ends: another session cannot change
    // their barcode, colour or size, or delete them, between this lookup and their deletion.
    sql << QStringLiteral("for update of m");

    const dados::Resultado r = conexao.executa(sql.join(u'\n'), parametros);
    QList<qint64> codigos;
    codigos.reserve(r.linhas());
    for (int i = 0; i < r.linhas(); ++i)
        codigos << r.inteiro(i, 0);
    return codigos;
}

// A deadlock or serialization failure rolled the group back; running it again is safe.
bool ValeRepetir(const dados::ErroBanco& e) { return e.sqlstate() == QLatin1String("40P01") || e.sqlstate() == QLatin1String("40001"); }

void MesclaGrupo(ConexaoPg& conexao, const OpcoesMesclagem& opcoes, const Grupo& g, ObservadorMesclagem& observador,
                 ResumoMesclagem& resumo)
{
    if (g.qua < 2) {
        conexao.executa(AtualizacaoSobrevivente(opcoes, QStringLiteral("= ") + QString::number(g.cod)));
        return;
    }

    const QStringList& tabelas = TabelasItens();
    ResumoMesclagem parcial;
    QStringList erros;
    QList<qint64> duplicados;
    bool recusado = false;

    // The whole group or nothing of it: a failure past this point leaves the group as it was.
    auto umaVez = [&] {
        parcial = {};
        parcial.repontadas.resize(tabelas.size());
        erros.clear();
        recusado = false;
        dados::Transacao transacao(conexao);

        // The survivor is locked too: a survivor that another session deleted since the grouping must not
        // receive the group's rows; the highest remaining duplicate takes its place.
        qint64 sobrevivente = g.cod;
        const bool sobreviveu = conexao.executa(QStringLiteral("select cod from mercador where cod = $1 for update"), {g.cod}).linhas() > 0;
        duplicados = Duplicados(conexao, opcoes, g);
        if (!sobreviveu && !duplicados.isEmpty())
            sobrevivente = duplicados.takeLast();
        const QString textoSobrevivente = QString::number(sobrevivente);
        if (duplicados.isEmpty()) {
            // Someone else changed the table since the grouping; there is nothing left to fold in.
            conexao.executa(AtualizacaoSobrevivente(opcoes, QStringLiteral("= ") + textoSobrevivente));
            transacao.commit();
            return;
        }

        QStringList textos;
        for (qint64 d : duplicados)
            textos << QString::number(d);
        const QString lista = textos.join(u',');

        // Each table is locked against writers until the group commits: a row that another session inserts,
        // or points at a duplicate, after the re-pointing would otherwise be left pointing at a deleted product.
        // Readers are not held up.
        auto trava = [&](const QString& tabela) {
            conexao.executa(QStringLiteral("lock table ") + tabela + QStringLiteral(" in share row exclusive mode"));
        };
        for (qsizetype i = 0; i < tabelas.size(); ++i) {
            dados::PontoDeSalvamento ponto(conexao);
            try {
                trava(tabelas[i]);
                parcial.repontadas[i]
                    = conexao.executa(Repontamento(tabelas[i], textoSobrevivente, QStringLiteral("in (") + lista + u')')).linhasAfetadas();
                ponto.libera();
            } catch (const dados::ErroAmbiente&) {
                throw;
            } catch (const dados::ErroTabelaInexistente&) {
                ponto.desfaz();
                erros << LinhaErro(tabelas[i], lista);
            } catch (const dados::ErroBanco& e) {
                // A table that exists refused the group's rows: the whole group stays as it was.
                erros = QStringList{LinhaErro(tabelas[i], lista) + QStringLiteral(" (grupo não mesclado: ") + e.motivo() + u')'};
                recusado = true;
                return;
            }
        }
        // The other written forms of an equivalent group's GTIN, which its survivor gains unless it has them already
        // (its duplicates' extra barcodes are its own by now).
        QStringList formas;
        if (opcoes.codigosEquivalentes) {
            const dados::Resultado f = conexao.executa(
                QStringLiteral("select distinct btrim(d.codbar, E' \\t\\n\\r\\f\\013') as forma from mercador d, mercador s"
                               " where d.cod in (%1) and s.cod = $1"
                               " and d.codbar <> s.codbar and btrim(d.codbar, E' \\t\\n\\r\\f\\013') <> s.codbar"
                               " and not exists (select 1 from mercodbar x where x.codmer = $1"
                               " and x.codbar = btrim(d.codbar, E' \\t\\n\\r\\f\\013')) order by 1")
                    .arg(lista),
                {sobrevivente});
            for (int i = 0; i < f.linhas(); ++i)
                formas << f.texto(i, 0);
        }
        conexao.executa(QStringLiteral("delete from mercador where cod in (") + lista + u')');
        trava(QStringLiteral("IteTabPr"));
        conexao.executa(QStringLiteral("delete from IteTabPr where codmer in (") + lista + u')');
        conexao.executa(AtualizacaoSobrevivente(opcoes, QStringLiteral("= ") + textoSobrevivente));
        // The extra barcodes are drawn once the group is sure to go through: a refused group draws no serial codes.
        dados::TabelaInsercao tCodBar(conexao, QStringLiteral("mercodbar"));
        for (qint64 d : duplicados)
            tCodBar.insere(
                {{QStringLiteral("codbar"), CompletaMascara(d, QStringLiteral("000000"))}, {QStringLiteral("codmer"), sobrevivente}});
        for (const QString& f : formas)
            tCodBar.insere({{QStringLiteral("codbar"), f}, {QStringLiteral("codmer"), sobrevivente}});
        parcial.codigosExtras = int(duplicados.size() + formas.size());
        transacao.commit();
    };

    for (int tentativa = 1;; ++tentativa) {
        try {
            umaVez();
            break;
        } catch (const dados::ErroConexaoPerdida& e) {
            throw dados::ErroConexaoPerdida(
                QStringLiteral("A conexão com o banco caiu durante o grupo %1. Cada grupo é gravado inteiro ou não é gravado: "
                               "nenhum ficou pela metade. Rode de novo para concluir.\n(%2)")
                    .arg(g.codbar, e.mensagem()),
                e.sqlstate());
        } catch (const dados::ErroBloqueio& e) {
            throw dados::ErroBloqueio(QStringLiteral("%1\nO grupo %2 ficou como estava; os grupos anteriores já estão mesclados. "
                                                     "Feche os programas que estão usando esses dados e rode de novo.")
                                          .arg(e.mensagem(), g.codbar),
                                      e.sqlstate());
        } catch (const dados::ErroBanco& e) {
            if (tentativa >= 3 || !ValeRepetir(e))
                throw;
        }
    }

    for (const QString& e : erros)
        observador.erro(e);
    resumo.linhasErro += int(erros.size());
    if (recusado) {
        ++resumo.gruposRecusados;
        return;
    }
    resumo.duplicados += int(duplicados.size());
    resumo.codigosExtras += parcial.codigosExtras;
    for (qsizetype i = 0; i < tabelas.size(); ++i)
        resumo.repontadas[i] += parcial.repontadas[i];
}

} // namespace

ResumoMesclagem MesclaPorGrupo(ConexaoPg& conexao, const OpcoesMesclagem& opcoes, ObservadorMesclagem& observador)
{
    ResumoMesclagem resumo;
    resumo.genericos = Genericos(conexao, opcoes);
    const Grupos grupos = LeGrupos(conexao, opcoes);
    resumo.grupos = int(grupos.size());
    resumo.repontadas.resize(TabelasItens().size());
    observador.inicio(resumo.grupos);
    for (qsizetype i = 0; i < grupos.size(); ++i) {
        observador.grupo(int(i + 1), grupos[i].codbar);
        MesclaGrupo(conexao, opcoes, grupos[i], observador, resumo);
    }
    return resumo;
}

} // namespace referencia
