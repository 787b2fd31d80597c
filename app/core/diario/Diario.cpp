#include "app/core/diario/Diario.h"

#include "app/Versao.h"
#include "app/core/diario/Cascata.h"
#include "app/core/diario/ListaRodadas.h"
#include "app/core/diario/TabelasDiario.h"
#include "app/core/regras/Regras.h"

#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

using regras::OpcoesMesclagem;
using regras::Regras;
using regras::TabelasLigadas;

using dados::ConexaoPg;

namespace diario {

namespace {

QString UsuarioSistema()
{
    if (const passwd* p = getpwuid(getuid()))
        return QString::fromLocal8Bit(p->pw_name);
    return QString::fromLocal8Bit(qgetenv("USER"));
}

QString Booleano(bool valor) { return valor ? QStringLiteral("t") : QStringLiteral("f"); }

// A name the tool wrote, as a string literal.
QString Literal(QString texto) { return u'\'' + texto.replace(u'\'', QStringLiteral("''")) + u'\''; }

} // namespace

Diario::Diario(ConexaoPg& conexao, const OpcoesMesclagem& opcoes) : c_(conexao), regras_(opcoes)
{
    PreparaDiario(c_);
    FixaTextoDasLinhas(c_);
    // Keys are found once per run; the item tables do not change shape under a run.
    for (const QString& t : Regras::tabelasItens()) {
        colunas_.insert(t.toLower(), ColunasChave(c_, t));
        if (colunas_.value(t.toLower()).isEmpty())
            linhas_.insert(t.toLower(), ColunasDaLinha(c_, t));
    }
    chaveCodigosExtras_ = Chave(c_, QStringLiteral("mercodbar"), QStringLiteral("mercodbar"));
    ligadas_ = TabelasLigadas(c_);
    try {
        dados::Transacao t(c_);
        dados::Comando sql(QStringLiteral(R"(insert into :rodadas (usuario_sistema, maquina, versao_programa, codbar, tirar_cores,
                     tirar_tamanhos, so_parecidos, codigos_equivalentes)
values (:usuario, :maquina, :versao, :codbar, :cores, :tamanhos, :parecidos, :equivalentes)
returning id)"));
        sql.trecho(QStringLiteral("rodadas"), diario::Rodada);
        sql.valor(QStringLiteral("usuario"), UsuarioSistema()).valor(QStringLiteral("maquina"), QSysInfo::machineHostName());
        sql.valor(QStringLiteral("versao"), QString::fromLatin1(VersaoMesclar));
        sql.valor(QStringLiteral("codbar"), opcoes.codbar.isEmpty() ? QVariant() : QVariant(opcoes.codbar));
        sql.valor(QStringLiteral("cores"), Booleano(opcoes.tirarCores)).valor(QStringLiteral("tamanhos"), Booleano(opcoes.tirarTamanhos));
        sql.valor(QStringLiteral("parecidos"), Booleano(opcoes.soParecidos));
        sql.valor(QStringLiteral("equivalentes"), Booleano(opcoes.codigosEquivalentes));
        rodada_ = c_.executa(sql).inteiro(0, QStringLiteral("id"));
        for (const QString& tabela : Regras::tabelasItens())
            if (linhas_.contains(tabela.toLower()))
                GravaColunas(c_, rodada_, tabela, linhas_.value(tabela.toLower()));
        t.commit();
    } catch (const dados::ErroPrivilegio& e) {
        const QString usuario = c_.usuario();
        throw ErroSemDiario(TextoSemPrivilegio(
            c_.banco(), usuario, QStringLiteral("o usuário %1 não pode gravar no esquema mesclagem").arg(usuario), e.motivo()));
    }
}

void Diario::fecha(const QString& desfecho, const QString& mensagem) noexcept
{
    try {
        // The counts the listing reads are kept on the run's row.
        dados::Comando sql(QStringLiteral(R"(update :rodadas r
   set fim = clock_timestamp(), desfecho = :desfecho, mensagem = :mensagem, :recontagem,
       duplicados = (select count(*) from :produtos p where p.rodada = r.id)
 where id = :rodada)"));
        sql.trecho(QStringLiteral("rodadas"), diario::Rodada).trecho(QStringLiteral("produtos"), diario::Produto);
        sql.trecho(QStringLiteral("recontagem"), Recontagem(QStringLiteral("r.id"))).valor(QStringLiteral("rodada"), rodada_);
        sql.valor(QStringLiteral("desfecho"), desfecho)
            .valor(QStringLiteral("mensagem"), mensagem.isEmpty() ? QVariant() : QVariant(mensagem));
        c_.registra(sql.texto(), sql.parametros());
    } catch (...) {
        // The connection is gone: the run stays "em andamento", which is what the listing then says of it.
    }
}

QString Diario::repontamento(const QString& tabela, const QString& mapa, const QString& condicao) const
{
    // Aggregates of one group read its rows in one order: the arrays line up.
    const QList<ColunaChave> colunas = colunas_.value(tabela.toLower());
    QStringList devolve, pares;
    for (qsizetype i = 0; i < colunas.size(); ++i) {
        const QString c = u'c' + QString::number(i + 1);
        devolve << QStringLiteral("t.") + colunas[i].identificador + QStringLiteral(" as ") + c;
        pares << colunas[i].literal + QStringLiteral(", to_jsonb(array_agg(") + c + QStringLiteral("))");
    }
    // A row without key is named by the hash of its text, taken as the update returns it.
    if (colunas.isEmpty())
        devolve << Assinatura(linhas_.value(tabela.toLower()), QStringLiteral("t")) + QStringLiteral(" as h");
    // Where each row was left (an update's returning names the new version), in which file of the table and by which
    // transaction, lets the undo go straight to it: one statement writes all its rows in one transaction. An address
    // names a row only within its own file: where some of a group's rows are in a table that inherits from this one,
    // whose addresses repeat the parent's, no file is kept, and the undo finds them again by key or hash.
    dados::Comando sql(QStringLiteral(R"(with u as (
:repontamento:condicao
returning :devolve, t.ctid as endereco, t.xmin as transacao, t.tableoid as fisica, m.duplicado, m.ordem),
d as (insert into :repontado (rodada, ordem, tabela, :coluna, codmers, linhas, arquivo, transacao)
select :rodada, ordem, :tabela, :chaves, array_agg(duplicado), array_agg(endereco),
       case when bool_and(fisica = :tabela::regclass) then pg_relation_filenode(:tabela) end, (array_agg(transacao))[1]
  from u
 group by ordem)
select count(*) from u)"));
    sql.trecho(QStringLiteral("repontamento"), Regras::repontamento(tabela, mapa)).trecho(QStringLiteral("condicao"), condicao);
    sql.trecho(QStringLiteral("devolve"), devolve.join(QStringLiteral(", "))).trecho(QStringLiteral("repontado"), diario::Repontado);
    sql.trecho(QStringLiteral("coluna"), colunas.isEmpty() ? ColunaAssinaturas(linhas_.value(tabela.toLower())) : QStringLiteral("chaves"));
    sql.trecho(QStringLiteral("rodada"), QString::number(rodada_)).trecho(QStringLiteral("tabela"), Literal(tabela));
    sql.trecho(QStringLiteral("chaves"),
               colunas.isEmpty() ? QStringLiteral("array_agg(h)")
                                 : QStringLiteral("jsonb_build_object(") + pares.join(QStringLiteral(", ")) + u')');
    return sql.texto();
}

QString Diario::exclusaoDuplicados(const QString& mapa) const
{
    dados::Comando sql(QStringLiteral(R"(with d as (:exclusao returning *)
insert into :produtos (rodada, ordem, cod, linha)
select :rodada, m.ordem, d.cod, to_json(d)
  from d
  join :mapa m on m.duplicado = d.cod)"));
    sql.trecho(QStringLiteral("exclusao"), Regras::exclusaoDuplicados(mapa)).trecho(QStringLiteral("produtos"), diario::Produto);
    sql.trecho(QStringLiteral("rodada"), QString::number(rodada_)).trecho(QStringLiteral("mapa"), mapa);
    return sql.texto();
}

QString Diario::exclusaoPrecos(const QString& mapa, const QString& condicao) const
{
    dados::Comando sql(QStringLiteral(R"(with d as (:exclusao returning *)
insert into :precos (rodada, ordem, linha)
select :rodada, m.ordem, to_json(d)
  from d
  join :mapa m on m.duplicado = d.codmer)"));
    sql.trecho(QStringLiteral("exclusao"), Regras::exclusaoPrecos(mapa, condicao)).trecho(QStringLiteral("precos"), diario::Preco);
    sql.trecho(QStringLiteral("rodada"), QString::number(rodada_)).trecho(QStringLiteral("mapa"), mapa);
    return sql.texto();
}

QString Diario::insercaoCodigosExtras(const QString& mapa, const QString& formas) const
{
    // A survivor belongs to one group of the batch: its new barcodes are that group's.
    dados::Comando sql(QStringLiteral(R"(with n as (:insercao
returning :chave as chave, codmer)
insert into :extras (rodada, ordem, chave)
select :rodada, m.ordem, n.chave
  from n
  join (select distinct ordem, sobrevivente from :mapa) m on m.sobrevivente = n.codmer)"));
    sql.trecho(QStringLiteral("insercao"), Regras::insercaoCodigosExtras(mapa, formas))
        .trecho(QStringLiteral("chave"), chaveCodigosExtras_);
    sql.trecho(QStringLiteral("extras"), diario::CodigoExtra).trecho(QStringLiteral("rodada"), QString::number(rodada_));
    sql.trecho(QStringLiteral("mapa"), mapa);
    return sql.texto();
}

QStringList Diario::cascata(const QString& referida, const QString& mapa) const { return DiarioCascata(ligadas_, referida, mapa, rodada_); }

QString Diario::gravados(qint64 primeiro, qint64 ultimo) const
{
    dados::Comando sql(QStringLiteral("select sobrevivente from :grupos where rodada = :rodada and ordem between :primeiro and :ultimo"));
    sql.trecho(QStringLiteral("grupos"), diario::Grupo).trecho(QStringLiteral("rodada"), QString::number(rodada_));
    sql.trecho(QStringLiteral("primeiro"), QString::number(primeiro)).trecho(QStringLiteral("ultimo"), QString::number(ultimo));
    return sql.texto();
}

QString Diario::grupos(const QString& gruposRel, const QString& condicao, qint64 primeiro, qint64 ultimo) const
{
    // Each column the survivor update may write is kept as it was, changed by this run or not. The row is locked as it
    // is read, so what is journalled is what the update then overwrites, for a single product as for a survivor.
    // The group's own code asked again through `condicao` looks redundant, yet without it the planner expects every
    // group of the range and reads the whole of mercador rather than each product by its key.
    QStringList antes, valores;
    for (const Regras::ColunaSobrevivente& col : Regras::colunasSobrevivente()) {
        antes << diario::Antes(col.coluna);
        valores << QStringLiteral("p.") + col.coluna + QStringLiteral("::text");
    }
    dados::Comando sql(QStringLiteral(R"(insert into :grupos (rodada, ordem, codbar, codpad, codtam, sobrevivente, :antes)
select :rodada, g.ordem, :codbar, g.codpad, g.codtam, g.cod, :valores
from :relacao g join mercador p on p.cod = g.cod
where g.ordem between :primeiro and :ultimo and g.cod :condicao and (:duplicados or :muda)
for update of p)"));
    sql.trecho(QStringLiteral("grupos"), diario::Grupo).trecho(QStringLiteral("antes"), antes.join(QStringLiteral(", ")));
    sql.trecho(QStringLiteral("rodada"), QString::number(rodada_)).trecho(QStringLiteral("valores"), valores.join(QStringLiteral(", ")));
    // An equivalent group's barcode is its survivor's as it is now: one that took the place of a vanished survivor
    // writes its own form, which the undo then finds on it. An exact group's is that of all its products.
    sql.trecho(QStringLiteral("codbar"), regras_.equivalentes() ? QStringLiteral("p.codbar") : QStringLiteral("g.codbar"));
    sql.trecho(QStringLiteral("relacao"), gruposRel).trecho(QStringLiteral("condicao"), condicao);
    sql.trecho(QStringLiteral("primeiro"), QString::number(primeiro)).trecho(QStringLiteral("ultimo"), QString::number(ultimo));
    sql.trecho(QStringLiteral("duplicados"), Regras::temDuplicados(QStringLiteral("g")));
    sql.trecho(QStringLiteral("muda"), regras_.mudaSobrevivente(QStringLiteral("p")));
    return sql.texto();
}

} // namespace diario
