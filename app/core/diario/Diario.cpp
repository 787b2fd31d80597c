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
        c_.registra(QStringLiteral("update %1 r set fim = clock_timestamp(), desfecho = $2, mensagem = $3, %2,"
                                   " duplicados = (select count(*) from %3 p where p.rodada = r.id)"
                                   " where id = $1")
                        .arg(diario::Rodada, Recontagem(QStringLiteral("r.id")), diario::Produto),
                    {rodada_, desfecho, mensagem.isEmpty() ? QVariant() : QVariant(mensagem)});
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
        devolve << QStringLiteral("t.%1 as c%2").arg(colunas[i].identificador).arg(i + 1);
        pares << QStringLiteral("%1, to_jsonb(array_agg(c%2))").arg(colunas[i].literal).arg(i + 1);
    }
    // A row without key is named by the hash of its text, taken as the update returns it.
    if (colunas.isEmpty())
        devolve << Assinatura(linhas_.value(tabela.toLower()), QStringLiteral("t")) + QStringLiteral(" as h");
    const QString coluna = colunas.isEmpty() ? ColunaAssinaturas(linhas_.value(tabela.toLower())) : QStringLiteral("chaves");
    const QString chaves = colunas.isEmpty() ? QStringLiteral("array_agg(h)")
                                             : QStringLiteral("jsonb_build_object(%1)").arg(pares.join(QStringLiteral(", ")));
    // Where each row was left (an update's returning names the new version), in which file of the table and by which
    // transaction, lets the undo go straight to it: one statement writes all its rows in one transaction. An address
    // names a row only within its own file: where some of a group's rows are in a table that inherits from this one,
    // whose addresses repeat the parent's, no file is kept, and the undo finds them again by key or hash.
    return QStringLiteral("with u as (\n%1%2\nreturning %3, t.ctid as endereco, t.xmin as transacao, t.tableoid as fisica, m.duplicado,"
                          " m.ordem),\n"
                          "d as (insert into %4 (rodada, ordem, tabela, %8, codmers, linhas, arquivo, transacao)\n"
                          "select %5, ordem, '%6', %7, array_agg(duplicado), array_agg(endereco),"
                          " case when bool_and(fisica = '%6'::regclass) then pg_relation_filenode('%6') end,"
                          " (array_agg(transacao))[1] from u group by ordem)\n"
                          "select count(*) from u")
        .arg(Regras::repontamento(tabela, mapa), condicao, devolve.join(QStringLiteral(", ")), diario::Repontado)
        .arg(rodada_)
        .arg(tabela, chaves, coluna);
}

QString Diario::exclusaoDuplicados(const QString& mapa) const
{
    return QStringLiteral("with d as (%1 returning *)\ninsert into %2 (rodada, ordem, cod, linha)\n"
                          "select %3, m.ordem, d.cod, to_json(d) from d join %4 m on m.duplicado = d.cod")
        .arg(Regras::exclusaoDuplicados(mapa), diario::Produto)
        .arg(rodada_)
        .arg(mapa);
}

QString Diario::exclusaoPrecos(const QString& mapa, const QString& condicao) const
{
    return QStringLiteral("with d as (%1 returning *)\ninsert into %2 (rodada, ordem, linha)\n"
                          "select %3, m.ordem, to_json(d) from d join %4 m on m.duplicado = d.codmer")
        .arg(Regras::exclusaoPrecos(mapa, condicao), diario::Preco)
        .arg(rodada_)
        .arg(mapa);
}

QString Diario::insercaoCodigosExtras(const QString& mapa, const QString& formas) const
{
    // A survivor belongs to one group of the batch: its new barcodes are that group's.
    return QStringLiteral(
               "with n as (%1\nreturning %2 as chave, codmer)\ninsert into %3 (rodada, ordem, chave)\n"
               "select %4, m.ordem, n.chave from n join (select distinct ordem, sobrevivente from %5) m on m.sobrevivente = n.codmer")
        .arg(Regras::insercaoCodigosExtras(mapa, formas), chaveCodigosExtras_, diario::CodigoExtra)
        .arg(rodada_)
        .arg(mapa);
}

QStringList Diario::cascata(const QString& referida, const QString& mapa) const { return DiarioCascata(ligadas_, referida, mapa, rodada_); }

QString Diario::gravados(qint64 primeiro, qint64 ultimo) const
{
    return QStringLiteral("select sobrevivente from %1 where rodada = %2 and ordem between %3 and %4")
        .arg(diario::Grupo)
        .arg(rodada_)
        .arg(primeiro)
        .arg(ultimo);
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
        valores << QStringLiteral("p.%1::text").arg(col.coluna);
    }
    const QString comDiario
        = QStringLiteral("(%1 or %2)").arg(Regras::temDuplicados(QStringLiteral("g")), regras_.mudaSobrevivente(QStringLiteral("p")));
    return QStringLiteral(
               "insert into %1 (rodada, ordem, codbar, codpad, codtam, sobrevivente, %2)\n"
               "select %3, g.ordem, %10, g.codpad, g.codtam, g.cod, %4\n"
               "from %5 g join mercador p on p.cod = g.cod\nwhere g.ordem between %6 and %7 and g.cod %8 and %9\nfor update of p")
        .arg(diario::Grupo, antes.join(QStringLiteral(", ")), QString::number(rodada_), valores.join(QStringLiteral(", ")), gruposRel,
             QString::number(primeiro), QString::number(ultimo), condicao, comDiario)
        // An equivalent group's barcode is its survivor's as it is now: one that took the place of a vanished survivor
        // writes its own form, which the undo then finds on it. An exact group's is that of all its products.
        .arg(regras_.equivalentes() ? QStringLiteral("p.codbar") : QStringLiteral("g.codbar"));
}

} // namespace diario
