// Times the merge on a generated store: the tool's engine, the one-group-at-a-time reference merge and a
// set-based script (the floor, its statements taken from the merge's own rules), each on its own copy of one template
// database, and checks that all of them leave the same store. The engine runs with its journal (as a technician runs
// it) and without; the undo of a whole journalled run is timed too, and must give the template's store back. Each
// contender runs in a child process of its own, so that its peak memory is its own.
// With --vendas, a sale is written during each journalled batched run, as a till would (see Vendas).
// Every store size is built in each of its shapes (item tables with and without a primary key, with and without an
// index on codmer), because old installations differ from our fixture in exactly these; the read-only preview is timed
// too, the check after a journalled run apart from the run (as the run's summary shows it), and one table at the end
// puts the shapes side by side.
//
//   bench_mesclagem [small|medium|large] [--formas F[,F...]] [--lote N[,N...]] [--limite MS[,MS...]]
//                   [--por-grupo | --sem-por-grupo] [--sem-cores] [--sem-tamanhos] [--semente S] [--manter] [--vendas]
//                   [--mercodbar-sem-chave] (the shapes without key drop mercodbar's too)
//                   [--vezes N] [--loja-de PASTA | --guarda-loja PASTA]
//   shapes: chave, chave+indice, sem-chave, sem-chave+indice (all four by default)
//   --guarda-loja only draws the store and saves its rows in PASTA; --loja-de loads them from there instead of drawing
//   (random() changed in PostgreSQL 15, and servers before it would draw another store from the same seed).
//
// The server comes from PGHOST/PGPORT/PGUSER (scripts/bench starts a throwaway one); its version and settings are
// printed first. A contender that fails is shown as such and the others still run; the exit code is then non-zero.

#include "app/core/dados/Dados.h"
#include "app/core/diario/Desfaz.h"
#include "app/core/mesclagem/Mescla.h"
#include "app/core/mesclagem/Previa.h"
#include "app/core/regras/Regras.h"
#include "app/core/textos/TextosDiario.h"
#include "referencia/ConexaoTeste.h"
#include "referencia/MesclagemPorGrupo.h"
#include "referencia/TabelasLoja.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <sys/resource.h>

using mesclagem::Mescla;
using mesclagem::Previa;
using mesclagem::Previsualiza;
using regras::ObservadorMesclagem;
using regras::OpcoesMesclagem;
using regras::ResumoMesclagem;

namespace {

struct Preset {
    const char* nome;
    qint64 produtos;
    qint64 gruposDuplicados; // aimed at; colour and size variants move it a little
    qint64 linhasItens; // over the seven item tables
    bool porGrupo; // the per-group engine takes hours beyond the small store
};

const Preset presets[] = {
    {"small", 20000, 2500, 300000, true},
    {"medium", 200000, 25000, 3000000, false},
    {"large", 1000000, 100000, 15000000, false},
};

// How a store's item tables are laid out.
struct Forma {
    QString nome;
    bool chave = true; // the item tables keep their primary key
    bool indice = false; // codmer (and mercador's codbar) indexed
};

const QList<Forma>& formasConhecidas()
{
    static const QList<Forma> formas = {{QStringLiteral("chave"), true, false},
                                        {QStringLiteral("chave+indice"), true, true},
                                        {QStringLiteral("sem-chave"), false, false},
                                        {QStringLiteral("sem-chave+indice"), false, true}};
    return formas;
}

struct Config {
    const Preset* preset = &presets[0];
    QList<Forma> formas = formasConhecidas();
    QList<int> lotes = {OpcoesMesclagem{}.tamanhoLote}; // the batched engine runs once per batch size
    QList<int> limites = {OpcoesMesclagem{}.limiteLoteMs}; // and per time bound of a batch (0: by count only)
    bool porGrupo = true;
    bool tirarCores = false;
    bool tirarTamanhos = false;
    QString semente = QStringLiteral("0.42");
    bool manter = false;
    bool vendas = false;
    int vezes = 1; // rounds of every contender but the undo, taken in turn so that a slow spell of the machine falls on all
    QString lojaDe; // the store's rows come from this folder (--loja-de) rather than from gera_loja.sql
    QString guardaLoja; // only draw the store and save its rows there (--guarda-loja)
    bool mercodbarSemChave = false; // shapes without key drop mercodbar's too (--mercodbar-sem-chave)
};

void escreve(const QString& texto)
{
    std::fputs(texto.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

[[noreturn]] void falha(const QString& texto)
{
    std::fputs((texto + u'\n').toLocal8Bit().constData(), stderr);
    std::exit(2);
}

std::unique_ptr<dados::ConexaoPg> conecta(const QString& banco)
{
    return std::make_unique<dados::ConexaoPg>(
        QList<QPair<QByteArray, QByteArray>>{{"dbname", banco.toUtf8()}, {"client_encoding", "UTF8"}});
}

// Drops a database even if a connection was left on it (a contender that died with its till still connected). DROP
// DATABASE ... WITH (FORCE) does this from PostgreSQL 13 only; the benchmark runs on 10 too. A backend told to go needs
// a moment to leave, which DROP DATABASE itself waits for (up to five seconds).
void apagaBanco(const QString& banco)
{
    auto servidor = conecta(QStringLiteral("postgres"));
    servidor->executa(
        QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity where datname = $1 and pid <> pg_backend_pid()"), {banco});
    servidor->executa(QStringLiteral("drop database if exists %1").arg(banco));
}

QString le(const QString& caminho)
{
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly))
        falha(QStringLiteral("não abriu %1").arg(caminho));
    return QString::fromUtf8(f.readAll());
}

// Puts `:nome` parameters into a script, as psql -v would; casts (::int) are left alone.
QString comParametros(QString sql, const QHash<QString, QString>& valores)
{
    static const QRegularExpression marca(QStringLiteral("(?<!:):([a-z_]+)"));
    QString out;
    qsizetype desde = 0;
    auto it = marca.globalMatch(sql);
    while (it.hasNext()) {
        const auto m = it.next();
        const auto v = valores.constFind(m.captured(1));
        if (v == valores.cend())
            continue;
        out += sql.mid(desde, m.capturedStart() - desde) + *v;
        desde = m.capturedEnd();
    }
    return out + sql.mid(desde);
}

long picoMemoriaKb()
{
    rusage uso = {};
    getrusage(RUSAGE_SELF, &uso);
    return uso.ru_maxrss;
}

struct Contagem : ObservadorMesclagem {
    int total = 0;
    int ultimo = 0;
    int erros = 0;
    void inicio(int t) override { total = t; }
    void grupo(int ordem, const QString&) override { ultimo = ordem; }
    void erro(const QString&) override { ++erros; }
};

// A till on a connection of its own, inserting one sale line every 50 ms while the engine runs, and timing each insert:
// a batch holds the item tables against writes until it commits, and this is how long a sale stands still meanwhile.
// The line goes to the first item table, the one a batch locks first and so holds the longest, for a product without
// a barcode, which no run touches; the lines carry a quantity no store has (Marca) and are deleted once the engine is
// done, so that the final stores still compare. A sale held past its turn is not made up for: the next one goes at
// once and the rhythm starts again from there, as one till would.
class Vendas {
public:
    static constexpr double Marca = -1;

    explicit Vendas(const QString& banco) : c_(conecta(banco))
    {
        produto_ = c_->executa(QStringLiteral("select min(cod) from mercador where not coalesce(%1, false)")
                                   .arg(regras::Regras::podeAgrupar(QString())))
                       .inteiro(0, 0);
        sql_ = QStringLiteral("insert into %1 (codmer, qua) values ($1, $2)").arg(TabelasDeItens().first());
        fio_ = std::thread([this] { vende(); });
    }

    // The engine failed: the till only has to stop before the process goes.
    ~Vendas()
    {
        parar_ = true;
        if (fio_.joinable())
            fio_.join();
    }
    Vendas(const Vendas&) = delete;
    Vendas& operator=(const Vendas&) = delete;

    // Stops the till and takes its lines out again; the waits in seconds, in the order the lines went in.
    std::vector<double> termina()
    {
        parar_ = true;
        fio_.join();
        if (!erro_.isEmpty())
            falha(QStringLiteral("vendas: ") + erro_);
        c_->executa(QStringLiteral("delete from %1 where codmer = $1 and qua = $2").arg(TabelasDeItens().first()), {produto_, Marca});
        return esperas_;
    }

private:
    void vende()
    {
        using relogio = std::chrono::steady_clock;
        auto vez = relogio::now();
        try {
            while (!parar_) {
                std::this_thread::sleep_until(vez);
                const auto inicio = relogio::now();
                c_->executa(sql_, {produto_, Marca});
                const auto fim = relogio::now();
                esperas_.push_back(std::chrono::duration<double>(fim - inicio).count());
                vez = std::max(vez + std::chrono::milliseconds(50), fim);
            }
        } catch (const dados::ErroBanco& e) {
            erro_ = e.mensagem();
        }
    }

    std::unique_ptr<dados::ConexaoPg> c_;
    qint64 produto_ = 0;
    QString sql_;
    std::atomic<bool> parar_ = false;
    std::vector<double> esperas_;
    QString erro_;
    std::thread fio_;
};

// ---- child: one contender on one database

// The set-based floor, piso.sql with the merge's own rules for `opcoes` put in.
QString scriptPiso(const OpcoesMesclagem& opcoes)
{
    const regras::Regras regras(opcoes);
    QStringList repontamentos;
    for (const QString& tabela : regras::Regras::tabelasItens())
        repontamentos << regras::Regras::repontamento(tabela, QStringLiteral("piso_mapa")) + u';';
    return comParametros(
        le(QStringLiteral(MESCLAR_BENCH_DIR "/piso.sql")),
        {{QStringLiteral("chave"), regras.chave().join(QStringLiteral(", "))},
         {QStringLiteral("cor"), regras.corDoGrupo()},
         {QStringLiteral("tam"), regras.tamanhoDoGrupo()},
         {QStringLiteral("agrupaveis"), regras::Regras::agrupaveis(QString(), false)},
         {QStringLiteral("sobrevivente"), regras::Regras::sobrevivente(QStringLiteral("cod"))},
         {QStringLiteral("mapeamento"), regras.mapeamento(QStringLiteral("piso_grupos"))},
         {QStringLiteral("repontamentos"), repontamentos.join(u'\n')},
         {QStringLiteral("exclusao_duplicados"), regras::Regras::exclusaoDuplicados(QStringLiteral("piso_mapa"))},
         {QStringLiteral("exclusao_precos"), regras::Regras::exclusaoPrecos(QStringLiteral("piso_mapa"))},
         {QStringLiteral("atualizacao"), regras.atualizacaoSobrevivente(QStringLiteral("in (select cod from piso_grupos)"))},
         {QStringLiteral("codigos_extras"), regras::Regras::insercaoCodigosExtras(QStringLiteral("piso_mapa"))}});
}

// The sale lines a till wrote during the run: how many, and the longest, 99th-percentile and median waits.
void escreveVendas(std::vector<double> esperas)
{
    std::sort(esperas.begin(), esperas.end());
    // Nearest rank.
    const auto quantil
        = [&](double q) { return esperas.empty() ? 0.0 : esperas[std::min(esperas.size() - 1, size_t(q * double(esperas.size())))]; };
    escreve(QStringLiteral("vendas %1 %2 %3 %4 %5\n")
                .arg(esperas.size())
                .arg(esperas.empty() ? 0.0 : esperas.back(), 0, 'f', 4)
                .arg(quantil(0.99), 0, 'f', 4)
                .arg(quantil(0.5), 0, 'f', 4)
                .arg(std::count_if(esperas.begin(), esperas.end(), [](double s) { return s > 1.0; })));
}

int filho(const QStringList& args)
{
    // args: contender database batch-size colours sizes sales time-bound
    const QString quem = args.value(0);
    const QString banco = args.value(1);
    OpcoesMesclagem opcoes;
    opcoes.tamanhoLote = args.value(2).toInt();
    opcoes.tirarCores = args.value(3) == u"1";
    opcoes.tirarTamanhos = args.value(4) == u"1";
    opcoes.limiteLoteMs = args.value(6).toInt();
    auto c = conecta(banco);
    QElapsedTimer relogio;
    Contagem contagem;
    std::unique_ptr<Vendas> vendas;
    double verificacao = -1; // the journalled run's or the undo's own check, in seconds
    if (quem == u"piso") {
        const QString script = scriptPiso(opcoes);
        relogio.start();
        c->executaScript(script);
        contagem.total = int(c->executa(QStringLiteral("select count(*) from mercador where filtro = 0")).inteiro(0, 0));
        contagem.ultimo = contagem.total;
    } else if (quem == u"previa") {
        relogio.start();
        const Previa previa = Previsualiza(*c, opcoes);
        contagem.total = int(previa.gruposExaminados);
        contagem.ultimo = int(previa.grupos.size());
    } else if (quem == u"desfaz") {
        // The merge is not what is timed here: only the undo of the whole run it journalled.
        const ResumoMesclagem resumo = Mescla(*c, opcoes, contagem);
        if (args.value(5) == u"1")
            vendas = std::make_unique<Vendas>(banco);
        relogio.start();
        const diario::ResultadoDesfazer r = diario::Desfaz(*c, resumo.rodada, {});
        verificacao = double(r.verificacao.duracaoMs) / 1000.0;
        if (!r.recusados.isEmpty() || !r.verificacao.achados.isEmpty()) {
            // A fault common to every group would otherwise print one line per group.
            QStringList motivos;
            for (const diario::Recusa& recusa : r.recusados.mid(0, 5))
                motivos << textos::TextoRecusa(recusa);
            if (r.recusados.size() > 5)
                motivos << QStringLiteral("(e mais %1 grupos recusados)").arg(r.recusados.size() - 5);
            motivos << textos::LinhasVerificacao(r.verificacao).mid(0, 5);
            falha(QStringLiteral("o desfazimento recusou grupos ou achou órfãos: ") + motivos.join(u'\n'));
        }
    } else {
        if (args.value(5) == u"1")
            vendas = std::make_unique<Vendas>(banco);
        relogio.start();
        if (quem == u"por-grupo") {
            referencia::MesclaPorGrupo(*c, opcoes, contagem);
        } else {
            opcoes.diario = quem != u"sem-diario";
            const qint64 ms = Mescla(*c, opcoes, contagem).verificacao.duracaoMs;
            if (ms >= 0)
                verificacao = double(ms) / 1000.0;
        }
    }
    // The check is timed apart: the run's figure leaves it out.
    const double segundos = double(relogio.nsecsElapsed()) / 1e9 - std::max(0.0, verificacao);
    if (vendas)
        escreveVendas(vendas->termina());
    if (verificacao >= 0)
        escreve(QStringLiteral("verificacao %1\n").arg(verificacao, 0, 'f', 3));
    escreve(QStringLiteral("resultado %1 %2 %3 %4 %5\n")
                .arg(segundos, 0, 'f', 3)
                .arg(picoMemoriaKb())
                .arg(contagem.total)
                .arg(contagem.ultimo)
                .arg(contagem.erros));
    return 0;
}

// ---- parent

struct Resultado {
    QString nome;
    double segundos = 0;
    long memoriaKb = 0;
    int grupos = 0;
    QStringList md5;
    // --vendas: the sale lines written meanwhile and their waits in seconds; the load average when the run ended.
    QStringList vendas;
    QString carga;
    double verificacao = -1; // the check after a journalled run, timed alone
    bool falhou = false; // its process failed: no figures, no store to compare
};

const QStringList& consultasLoja()
{
    static const QStringList consultas = [] {
        QStringList c;
        for (const QString& t : TabelasDaLoja()) {
            const QString ordem = t == u"itetabpr" ? QStringLiteral("codtabpre, codmer, valven") : QStringLiteral("cod");
            c << QStringLiteral("select md5(coalesce(string_agg(t::text, E'\\n' order by %2), '')) from %1 t").arg(t, ordem);
        }
        return c;
    }();
    return consultas;
}

QStringList resumoLoja(const QString& banco)
{
    auto c = conecta(banco);
    QStringList md5;
    for (const QString& sql : consultasLoja())
        md5 << c->executa(sql).texto(0, 0);
    return md5;
}

// gera_loja.sql with the preset's figures and the run's seed put in.
QString scriptGeraLoja(const Config& cfg)
{
    const Preset& p = *cfg.preset;
    const qint64 semCodbar = p.produtos / 50;
    const int maior = 5;
    const double media = (2.0 + maior) / 2.0;
    // Barcodes enough for the products with one, `gruposDuplicados` of them shared.
    const qint64 barras = qint64((p.produtos - semCodbar) - (media - 1.0) * double(p.gruposDuplicados)) + 1000;
    const double partilha = double(p.gruposDuplicados) / double(barras);
    const QHash<QString, QString> parametros = {
        {QStringLiteral("semente"), cfg.semente},
        {QStringLiteral("produtos"), QString::number(p.produtos)},
        {QStringLiteral("sem_codbar"), QString::number(semCodbar)},
        {QStringLiteral("partilha"), QString::number(partilha, 'f', 6)},
        {QStringLiteral("maior"), QString::number(maior)},
        {QStringLiteral("barras"), QString::number(barras)},
        {QStringLiteral("variante"), QStringLiteral("0.08")},
        {QStringLiteral("cor_nula"), QStringLiteral("0.10")},
        {QStringLiteral("cor_vazia"), QStringLiteral("0.05")},
        {QStringLiteral("itens"), QString::number(p.linhasItens / 7)},
        {QStringLiteral("extras"), QString::number(p.produtos / 10)},
        {QStringLiteral("precos"), QString::number(p.produtos * 2)},
    };
    return comParametros(le(QStringLiteral(MESCLAR_BENCH_DIR "/gera_loja.sql")), parametros);
}

// A store saved by --guarda-loja: one file per table in the folder, named by size and seed, which the server itself
// reads and writes (COPY), in the tables' physical order, so that a loaded store lies on disk as the generated one.
QString arquivoDaLoja(const Config& cfg, const QString& pasta, const QString& tabela)
{
    return QStringLiteral("%1/%2-%3-%4.copy").arg(pasta, QString::fromLatin1(cfg.preset->nome), cfg.semente, tabela);
}
QString marcaDaLoja(const Config& cfg, const QString& pasta)
{
    return QStringLiteral("%1/%2-%3.pronta").arg(pasta, QString::fromLatin1(cfg.preset->nome), cfg.semente);
}
QString literal(QString texto) { return u'\'' + texto.replace(u'\'', QStringLiteral("''")) + u'\''; }

// random() changed in PostgreSQL 15: the same seed draws another store before it. The store a server of 15 or later
// draws is saved here, so that an older server is measured on the very same rows.
void guardaLoja(const Config& cfg)
{
    const QString banco = QStringLiteral("bench_referencia");
    apagaBanco(banco);
    conecta(QStringLiteral("postgres"))->executa(QStringLiteral("create database %1").arg(banco));
    {
        auto c = conecta(banco);
        CriaNaLoja(*c, le(QStringLiteral(MESCLAR_LOJA_SQL)));
        c->executaScript(scriptGeraLoja(cfg));
        for (const QString& t : TabelasDaLoja())
            c->executa(QStringLiteral("copy %1 to %2").arg(t, literal(arquivoDaLoja(cfg, cfg.guardaLoja, t))));
    }
    apagaBanco(banco);
    QFile marca(marcaDaLoja(cfg, cfg.guardaLoja));
    if (!marca.open(QIODevice::WriteOnly))
        falha(QStringLiteral("não gravou %1").arg(marca.fileName()));
}

void criaModelo(const Config& cfg, const Forma& forma, const QString& modelo)
{
    apagaBanco(modelo);
    conecta(QStringLiteral("postgres"))->executa(QStringLiteral("create database %1").arg(modelo));

    auto c = conecta(modelo);
    CriaNaLoja(*c, le(QStringLiteral(MESCLAR_LOJA_SQL)));
    if (cfg.lojaDe.isEmpty()) {
        c->executaScript(scriptGeraLoja(cfg));
    } else {
        if (!QFile::exists(marcaDaLoja(cfg, cfg.lojaDe)))
            falha(QStringLiteral("não há loja guardada em %1 para %2, semente %3 (--guarda-loja)")
                      .arg(cfg.lojaDe, QString::fromLatin1(cfg.preset->nome), cfg.semente));
        for (const QString& t : TabelasDaLoja()) {
            c->executa(QStringLiteral("copy %1 from %2").arg(t, literal(arquivoDaLoja(cfg, cfg.lojaDe, t))));
            // The serials go on from where the generated store left them, as the rows it inserted moved them.
            const dados::Resultado seriais
                = c->executa(QStringLiteral("select a.attname, pg_get_serial_sequence($1, a.attname) from pg_attribute a"
                                            " where a.attrelid = $1::regclass and a.attnum > 0 and not a.attisdropped"
                                            " and pg_get_serial_sequence($1, a.attname) is not null"),
                             {t});
            for (int i = 0; i < seriais.linhas(); ++i)
                c->executa(QStringLiteral("select setval($1, (select max(%1) from %2))").arg(seriais.texto(i, 0), t),
                           {seriais.texto(i, 1)});
        }
    }
    // Old installations made their item tables with a serial column but never declared it a key; some, mercodbar too.
    if (!forma.chave)
        for (const QString& t : TabelasDeItens() + (cfg.mercodbarSemChave ? QStringList{QStringLiteral("mercodbar")} : QStringList())) {
            const dados::Resultado pk
                = c->executa(QStringLiteral("select conname from pg_constraint where conrelid = $1::regclass and contype = 'p'"), {t});
            for (int i = 0; i < pk.linhas(); ++i)
                c->executa(QStringLiteral("alter table %1 drop constraint %2").arg(t, pk.texto(i, 0)));
        }
    if (forma.indice) {
        for (const QString& t : TabelasDaLoja().mid(1))
            c->executa(QStringLiteral("create index on %1 (codmer)").arg(t));
        c->executa(QStringLiteral("create index on mercador (codbar)"));
    }
    // Settled once here, so that every copy starts with the same visibility map, hint bits and statistics.
    c->executa(QStringLiteral("vacuum (freeze, analyze)"));
}

void descreveLoja(const Config& cfg, const Forma& forma, const QString& modelo)
{
    auto c = conecta(modelo);
    OpcoesMesclagem opcoes;
    opcoes.tirarCores = cfg.tirarCores;
    opcoes.tirarTamanhos = cfg.tirarTamanhos;
    const regras::Regras regras(opcoes);
    const dados::Resultado g = c->executa(
        QStringLiteral("select count(*) as grupos, count(*) filter (where %1) as com_duplicados, coalesce(sum(qua - 1), 0) as duplicados"
                       " from (select count(*) as qua from mercador where %2 group by %3) x")
            .arg(regras::Regras::temDuplicados(QStringLiteral("x")), regras::Regras::agrupaveis(QString(), false),
                 regras.chave().join(QStringLiteral(", "))));
    QStringList contagens;
    for (const QString& t : TabelasDeItens())
        contagens << QStringLiteral("(select count(*) from %1)").arg(t);
    const dados::Resultado i = c->executa(QStringLiteral("select %1 as itens, (select count(*) from mercador) as produtos,"
                                                         " pg_size_pretty(pg_database_size(current_database())) as tamanho")
                                              .arg(contagens.join(QStringLiteral(" + "))));
    escreve(QStringLiteral("loja %1, forma %2: %3 produtos, %4 grupos (%5 com duplicados, %6 duplicados), %7 linhas de itens, %8; "
                           "chave primária nos itens: %9; índices em codmer/codbar: %10\n")
                .arg(QString::fromLatin1(cfg.preset->nome), forma.nome, i.texto(0, QStringLiteral("produtos")),
                     g.texto(0, QStringLiteral("grupos")), g.texto(0, QStringLiteral("com_duplicados")),
                     g.texto(0, QStringLiteral("duplicados")), i.texto(0, QStringLiteral("itens")), i.texto(0, QStringLiteral("tamanho")),
                     forma.chave ? QStringLiteral("sim") : QStringLiteral("não"),
                     forma.indice ? QStringLiteral("sim") : QStringLiteral("não")));
}

Resultado corre(const Config& cfg, const QString& modelo, const QString& quem, const QString& rotulo, int lote, int limite = 0)
{
    const QString banco
        = QStringLiteral("bench_") + QString(quem).replace(u'-', u'_') + u'_' + QString::number(lote) + u'_' + QString::number(limite);
    apagaBanco(banco);
    conecta(QStringLiteral("postgres"))->executa(QStringLiteral("create database %1 template %2").arg(banco, modelo));
    // A checkpoint first, so that one contender does not pay for the writes of the one before.
    conecta(QStringLiteral("postgres"))->executa(QStringLiteral("checkpoint"));

    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--filho"), quem, banco, QString::number(lote), cfg.tirarCores ? QStringLiteral("1") : QStringLiteral("0"),
             cfg.tirarTamanhos ? QStringLiteral("1") : QStringLiteral("0"),
             cfg.vendas && (quem == u"em-lotes" || quem == u"desfaz") ? QStringLiteral("1") : QStringLiteral("0"),
             QString::number(limite)});
    // One contender failing (an engine that an older server refuses) leaves the others' figures standing.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        escreve(QStringLiteral("FALHOU: %1 (código %2)\n").arg(rotulo).arg(p.exitCode()));
        if (!cfg.manter)
            apagaBanco(banco);
        Resultado r;
        r.nome = rotulo;
        r.falhou = true;
        return r;
    }
    const QStringList linhas = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(u'\n');
    const QStringList campos = linhas.last().split(u' ');
    if (campos.size() != 6 || campos[0] != u"resultado")
        falha(QStringLiteral("%1: saída inesperada: %2").arg(rotulo, linhas.join(u'\n')));

    Resultado r;
    for (const QString& linha : linhas.mid(0, linhas.size() - 1)) {
        const QStringList partes = linha.split(u' ');
        if (partes.first() == u"vendas" && partes.size() == 6) {
            r.vendas = partes.mid(1);
            QFile carga(QStringLiteral("/proc/loadavg"));
            if (carga.open(QIODevice::ReadOnly))
                r.carga = QString::fromLatin1(carga.readAll()).section(u' ', 0, 2);
        } else if (partes.first() == u"verificacao" && partes.size() == 2) {
            r.verificacao = partes[1].toDouble();
        } else {
            falha(QStringLiteral("%1: saída inesperada: %2").arg(rotulo, linha));
        }
    }
    r.nome = rotulo;
    r.segundos = campos[1].toDouble();
    r.memoriaKb = campos[2].toLong();
    r.grupos = campos[3].toInt();
    r.md5 = resumoLoja(banco);
    if (!cfg.manter)
        apagaBanco(banco);
    return r;
}

Config leArgumentos(const QStringList& args)
{
    Config cfg;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        bool achou = false;
        for (const Preset& p : presets)
            if (a == QLatin1String(p.nome)) {
                cfg.preset = &p;
                achou = true;
            }
        if (achou)
            continue;
        if (a == u"--lote" && i + 1 < args.size()) {
            cfg.lotes.clear();
            for (const QString& n : args[++i].split(u','))
                cfg.lotes << n.toInt();
        } else if (a == u"--limite" && i + 1 < args.size()) {
            cfg.limites.clear();
            for (const QString& n : args[++i].split(u','))
                cfg.limites << n.toInt();
        } else if (a == u"--semente" && i + 1 < args.size())
            cfg.semente = args[++i];
        else if (a == u"--formas" && i + 1 < args.size()) {
            cfg.formas.clear();
            for (const QString& nome : args[++i].split(u',')) {
                const auto f = std::find_if(formasConhecidas().cbegin(), formasConhecidas().cend(),
                                            [&](const Forma& forma) { return forma.nome == nome; });
                if (f == formasConhecidas().cend())
                    falha(QStringLiteral("forma desconhecida: %1 (chave, chave+indice, sem-chave, sem-chave+indice)").arg(nome));
                cfg.formas << *f;
            }
        } else if (a == u"--sem-cores")
            cfg.tirarCores = true;
        else if (a == u"--sem-tamanhos")
            cfg.tirarTamanhos = true;
        else if (a == u"--manter")
            cfg.manter = true;
        else if (a == u"--vendas")
            cfg.vendas = true;
        else if (a == u"--vezes" && i + 1 < args.size())
            cfg.vezes = std::max(1, args[++i].toInt());
        else if (a == u"--loja-de" && i + 1 < args.size())
            cfg.lojaDe = args[++i];
        else if (a == u"--guarda-loja" && i + 1 < args.size())
            cfg.guardaLoja = args[++i];
        else if (a == u"--mercodbar-sem-chave")
            cfg.mercodbarSemChave = true;
        else if (a == u"--por-grupo")
            cfg.porGrupo = true;
        else if (a == u"--sem-por-grupo")
            cfg.porGrupo = false;
        else
            falha(QStringLiteral("uso: bench_mesclagem [small|medium|large] [--formas F[,F...]] [--lote N[,N...]] [--limite MS[,MS...]]"
                                 " [--por-grupo|--sem-por-grupo]"
                                 " [--sem-cores] [--sem-tamanhos] [--semente S] [--manter] [--vendas] [--vezes N]"
                                 " [--loja-de PASTA | --guarda-loja PASTA] [--mercodbar-sem-chave]"));
    }
    if (!args.contains(QStringLiteral("--por-grupo")) && !args.contains(QStringLiteral("--sem-por-grupo")))
        cfg.porGrupo = cfg.preset->porGrupo;
    return cfg;
}

// One line per contender, in the order of a round, with the median of its rounds: the ratios are taken from these.
QList<Resultado> medianasDasRodadas(const QList<Resultado>& resultados, int vezes)
{
    const qsizetype porRodada = resultados.size() / vezes;
    QList<Resultado> medianas = resultados.mid(0, porRodada);
    for (qsizetype i = 0; i < porRodada; ++i) {
        std::vector<double> tempos;
        for (qsizetype j = i; j < resultados.size(); j += porRodada) {
            tempos.push_back(resultados[j].segundos);
            medianas[i].falhou = medianas[i].falhou || resultados[j].falhou;
        }
        std::sort(tempos.begin(), tempos.end());
        const size_t n = tempos.size();
        medianas[i].segundos = n % 2 ? tempos[n / 2] : (tempos[n / 2 - 1] + tempos[n / 2]) / 2.0;
    }
    return medianas;
}

void escreveTempos(const QList<Resultado>& resultados, const QList<Resultado>& medianas, int vezes)
{
    escreve(QStringLiteral("%1 %2 %3 %4\n")
                .arg(QStringLiteral("motor"), -16)
                .arg(QStringLiteral("segundos"), 10)
                .arg(QStringLiteral("grupos/s"), 12)
                .arg(QStringLiteral("pico (MB)"), 10));
    for (const Resultado& r : resultados)
        if (r.falhou)
            escreve(QStringLiteral("%1 %2\n").arg(r.nome, -16).arg(QStringLiteral("falhou"), 10));
        else
            escreve(QStringLiteral("%1 %2 %3 %4\n")
                        .arg(r.nome, -16)
                        .arg(r.segundos, 10, 'f', 2)
                        .arg(r.segundos > 0 ? r.grupos / r.segundos : 0.0, 12, 'f', 0)
                        .arg(double(r.memoriaKb) / 1024.0, 10, 'f', 1));
    if (vezes > 1) {
        escreve(QStringLiteral("mediana de %1 rodadas (as razões abaixo usam estas):\n").arg(vezes));
        for (const Resultado& r : medianas)
            escreve(QStringLiteral("%1 %2\n")
                        .arg(r.nome, -16)
                        .arg(r.falhou ? QStringLiteral("falhou") : QString::number(r.segundos, 'f', 2), 10));
    }
}

// Every contender must leave the store the first one left, and the undo the template's: 1 where one does not.
int confere(const QList<Resultado>& resultados, const QList<Resultado>& desfazeres, const QStringList& original)
{
    int codigo = 0;
    const QStringList& tabelas = TabelasDaLoja();
    const auto primeiro = std::find_if(resultados.cbegin(), resultados.cend(), [](const Resultado& r) { return !r.falhou; });
    for (const Resultado& r : resultados) {
        if (r.falhou)
            continue;
        for (qsizetype t = 0; t < tabelas.size(); ++t)
            if (r.md5[t] != primeiro->md5[t]) {
                escreve(QStringLiteral("DIFERENTE: %1 deixou %2 diferente de %3\n").arg(r.nome, tabelas[t], primeiro->nome));
                codigo = 1;
            }
    }
    const bool todos = std::none_of(resultados.cbegin(), resultados.cend(), [](const Resultado& r) { return r.falhou; });
    if (codigo == 0 && primeiro != resultados.cend())
        escreve(todos ? QStringLiteral("lojas finais idênticas (md5 de cada tabela)\n")
                      : QStringLiteral("lojas finais idênticas entre os que terminaram (md5 de cada tabela)\n"));
    // The mercodbar serial has moved on, which no row shows: every table must be the template's again.
    for (const Resultado& desfazer : desfazeres) {
        if (desfazer.falhou)
            continue;
        for (qsizetype t = 0; t < tabelas.size(); ++t)
            if (desfazer.md5[t] != original[t]) {
                escreve(QStringLiteral("DIFERENTE: o desfazimento deixou %1 diferente da loja original\n").arg(tabelas[t]));
                codigo = 1;
            }
    }
    return codigo;
}

// How many times slower than the per-group reference and than the floor each batched run was, by the medians.
void escreveRazoes(const Config& cfg, const QList<Resultado>& medianas)
{
    const Resultado& piso = medianas.last();
    const qsizetype primeiroLote = cfg.porGrupo ? 1 : 0;
    for (qsizetype i = primeiroLote; i < medianas.size() - 1; ++i) {
        if (medianas[i].falhou || (cfg.porGrupo && medianas[0].falhou))
            continue;
        if (cfg.porGrupo)
            escreve(
                QStringLiteral("por grupo / %1: %2\n").arg(medianas[i].nome).arg(medianas[0].segundos / medianas[i].segundos, 0, 'f', 1));
    }
    for (qsizetype i = primeiroLote; i < medianas.size() - 1; ++i)
        if (!medianas[i].falhou && !piso.falhou)
            escreve(QStringLiteral("%1 / piso: %2\n").arg(medianas[i].nome).arg(medianas[i].segundos / piso.segundos, 0, 'f', 2));
}

// --vendas: how long each sale waited during each batched run.
void escreveTabelaVendas(const QList<Resultado>& resultados)
{
    escreve(QStringLiteral("vendas durante a mesclagem (uma linha em %1 a cada 50 ms, conexão própria); espera de cada inserção:\n")
                .arg(TabelasDeItens().first()));
    escreve(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
                .arg(QStringLiteral("motor"), -16)
                .arg(QStringLiteral("segundos"), 10)
                .arg(QStringLiteral("vendas"), 8)
                .arg(QStringLiteral("maior (s)"), 10)
                .arg(QStringLiteral("p99 (s)"), 9)
                .arg(QStringLiteral("mediana (ms)"), 13)
                .arg(QStringLiteral("> 1 s"), 6)
                .arg(QStringLiteral("carga ao fim (1, 5, 15 min)")));
    for (const Resultado& r : resultados)
        if (!r.vendas.isEmpty())
            escreve(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
                        .arg(r.nome, -16)
                        .arg(r.segundos, 10, 'f', 2)
                        .arg(r.vendas[0], 8)
                        .arg(r.vendas[1].toDouble(), 10, 'f', 2)
                        .arg(r.vendas[2].toDouble(), 9, 'f', 2)
                        .arg(r.vendas[3].toDouble() * 1000.0, 13, 'f', 1)
                        .arg(r.vendas[4], 6)
                        .arg(r.carga));
}

// One shape's figures for the table that ends the benchmark, from the medians of its rounds.
// A time below zero: that contender failed.
struct LinhaForma {
    QString forma;
    double piso = 0;
    double execucao = 0;
    double semDiario = 0;
    double verificacao = -1;
    double previa = 0;
    double desfazer = 0;
    QString maiorEspera; // --vendas: the longest a sale waited during the journalled run
    long picoKb = 0; // the largest of the run, the preview and the undo
    bool iguais = false;
};

LinhaForma medeForma(const Config& cfg, const Forma& forma, int& codigo)
{
    const QString modelo = QStringLiteral("bench_modelo");
    QElapsedTimer relogio;
    relogio.start();
    criaModelo(cfg, forma, modelo);
    escreve(QStringLiteral("\nloja %1 em %2 s\n")
                .arg(cfg.lojaDe.isEmpty() ? QStringLiteral("gerada") : QStringLiteral("carregada de ") + cfg.lojaDe)
                .arg(double(relogio.elapsed()) / 1000.0, 0, 'f', 1));
    descreveLoja(cfg, forma, modelo);

    const QStringList original = resumoLoja(modelo);
    QList<Resultado> resultados;
    QList<Resultado> previas;
    QList<Resultado> desfazeres;
    for (int vez = 0; vez < cfg.vezes; ++vez) {
        if (cfg.porGrupo)
            resultados << corre(cfg, modelo, QStringLiteral("por-grupo"), QStringLiteral("por grupo"), 0);
        for (int lote : cfg.lotes)
            for (int limite : cfg.limites) {
                const QString rotulo = limite > 0 ? QStringLiteral("%1 %2ms").arg(lote).arg(limite) : QString::number(lote);
                resultados << corre(cfg, modelo, QStringLiteral("em-lotes"), QStringLiteral("em lotes/") + rotulo, lote, limite);
                resultados << corre(cfg, modelo, QStringLiteral("sem-diario"), QStringLiteral("sem diário/") + rotulo, lote, limite);
            }
        resultados << corre(cfg, modelo, QStringLiteral("piso"), QStringLiteral("piso SQL"), 0);
        previas << corre(cfg, modelo, QStringLiteral("previa"), QStringLiteral("prévia"), 0);
        desfazeres << corre(cfg, modelo, QStringLiteral("desfaz"), QStringLiteral("desfazer"), cfg.lotes.first());
    }
    const QList<Resultado> medianas = medianasDasRodadas(resultados, cfg.vezes);
    const Resultado previa = medianasDasRodadas(previas, cfg.vezes).first();
    const Resultado desfazer = medianasDasRodadas(desfazeres, cfg.vezes).first();
    if (!cfg.manter)
        apagaBanco(modelo);

    escreveTempos(resultados + previas + desfazeres, medianas + QList<Resultado>{previa, desfazer}, cfg.vezes);
    int diferentes = confere(resultados, desfazeres, original);
    // A preview only reads: its copy of the store must still be the template.
    for (const Resultado& r : previas)
        if (!r.falhou && r.md5 != original) {
            escreve(QStringLiteral("DIFERENTE: a prévia mudou a loja\n"));
            diferentes = 1;
        }
    if (desfazer.falhou)
        escreve(QStringLiteral("desfazer a execução toda (diário, lote %1): falhou\n").arg(cfg.lotes.first()));
    else
        escreve(QStringLiteral("desfazer a execução toda (diário, lote %1): %2 s (mais a verificação depois dele, %3 s), pico %4 MB%5\n")
                    .arg(cfg.lotes.first())
                    .arg(desfazer.segundos, 0, 'f', 2)
                    .arg(desfazer.verificacao, 0, 'f', 2)
                    .arg(double(desfazer.memoriaKb) / 1024.0, 0, 'f', 1)
                    .arg(diferentes == 0 ? QStringLiteral("; loja original de volta (md5 de cada tabela)") : QString()));
    escreveRazoes(cfg, medianas);
    if (cfg.vendas)
        escreveTabelaVendas(resultados + desfazeres);
    codigo = std::max(codigo, diferentes);
    for (const Resultado& r : resultados + previas + desfazeres)
        if (r.falhou)
            codigo = std::max(codigo, 1);

    // The first batch size and time bound stand for the tool as it ships.
    const qsizetype primeiro = cfg.porGrupo ? 1 : 0;
    const Resultado& execucao = medianas[primeiro];
    std::vector<double> verificacoes;
    for (qsizetype j = primeiro; j < resultados.size(); j += medianas.size())
        if (resultados[j].verificacao >= 0)
            verificacoes.push_back(resultados[j].verificacao);
    std::sort(verificacoes.begin(), verificacoes.end());
    LinhaForma linha;
    linha.forma = forma.nome;
    const auto tempo = [](const Resultado& r) { return r.falhou ? -1.0 : r.segundos; };
    linha.piso = tempo(medianas.last());
    linha.execucao = tempo(execucao);
    linha.semDiario = tempo(medianas[primeiro + 1]);
    linha.verificacao = verificacoes.empty() ? -1 : verificacoes[verificacoes.size() / 2];
    linha.previa = tempo(previa);
    linha.desfazer = tempo(desfazer);
    double maior = -1;
    for (qsizetype j = primeiro; j < resultados.size(); j += medianas.size())
        if (!resultados[j].vendas.isEmpty())
            maior = std::max(maior, resultados[j].vendas[1].toDouble());
    for (const Resultado& d : desfazeres)
        if (!d.vendas.isEmpty())
            maior = std::max(maior, d.vendas[1].toDouble());
    linha.maiorEspera = maior < 0 ? QStringLiteral("-") : QString::number(maior, 'f', 2);
    for (const Resultado& r : resultados + previas + desfazeres)
        linha.picoKb = std::max(linha.picoKb, r.memoriaKb);
    linha.iguais = diferentes == 0;
    return linha;
}

// The shapes side by side, each time with its ratio to the floor, and what a run must keep to on every shape:
// the journalled run within about twice the floor, the preview and the undo no slower than the run.
void escreveFormas(const Config& cfg, const QList<LinhaForma>& linhas)
{
    escreve(
        QStringLiteral("\nloja %1, por forma (segundos; entre parênteses, vezes o piso):\n").arg(QString::fromLatin1(cfg.preset->nome)));
    escreve(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9\n")
                .arg(QStringLiteral("forma"), -17)
                .arg(QStringLiteral("piso"), 7)
                .arg(QStringLiteral("execução"), 15)
                .arg(QStringLiteral("sem diário"), 15)
                .arg(QStringLiteral("verificação"), 12)
                .arg(QStringLiteral("prévia"), 15)
                .arg(QStringLiteral("desfazer"), 15)
                .arg(QStringLiteral("maior espera"), 13)
                .arg(QStringLiteral("pico (MB)"), 10));
    const auto comRazao = [](double s, double piso) {
        if (s < 0)
            return QStringLiteral("falhou");
        if (piso <= 0)
            return QString::number(s, 'f', 2);
        return QStringLiteral("%1 (%2)").arg(s, 0, 'f', 2).arg(s / piso, 0, 'f', 1);
    };
    for (const LinhaForma& l : linhas)
        escreve(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9\n")
                    .arg(l.forma, -17)
                    .arg(l.piso < 0 ? QStringLiteral("falhou") : QString::number(l.piso, 'f', 2), 7)
                    .arg(comRazao(l.execucao, l.piso), 15)
                    .arg(comRazao(l.semDiario, l.piso), 15)
                    .arg(l.verificacao < 0 ? QStringLiteral("-") : QString::number(l.verificacao, 'f', 2), 12)
                    .arg(comRazao(l.previa, l.piso), 15)
                    .arg(comRazao(l.desfazer, l.piso), 15)
                    .arg(l.maiorEspera, 13)
                    .arg(double(l.picoKb) / 1024.0, 10, 'f', 1));
    for (const LinhaForma& l : linhas) {
        QStringList fora;
        QStringList falharam;
        for (const auto& [nome, s] : {std::pair{QStringLiteral("piso"), l.piso}, std::pair{QStringLiteral("execução"), l.execucao},
                                      std::pair{QStringLiteral("sem diário"), l.semDiario}, std::pair{QStringLiteral("prévia"), l.previa},
                                      std::pair{QStringLiteral("desfazer"), l.desfazer}})
            if (s < 0)
                falharam << nome;
        if (!falharam.isEmpty())
            fora << QStringLiteral("falhou: ") + falharam.join(QStringLiteral(", "));
        // Each moved row of a table without key is journalled whole, by its hash: worth half a floor more.
        const bool semChave = l.forma.startsWith(QStringLiteral("sem-chave"));
        const double limite = semChave ? 2.5 : 2.0;
        if (l.execucao >= 0 && l.piso >= 0 && l.execucao > limite * l.piso)
            fora << QStringLiteral("execução acima de %1 × o piso").arg(semChave ? QStringLiteral("2,5") : QStringLiteral("2"));
        // The check reads each table once, where the floor reads and writes them.
        if (l.verificacao >= 0 && l.piso >= 0 && l.verificacao > 0.5 * l.piso)
            fora << QStringLiteral("verificação acima de metade do piso");
        if (l.previa >= 0 && l.execucao >= 0 && l.previa > l.execucao)
            fora << QStringLiteral("prévia mais lenta que a execução");
        if (l.desfazer >= 0 && l.execucao >= 0 && l.desfazer > l.execucao)
            fora << QStringLiteral("desfazer mais lento que a execução");
        if (l.maiorEspera != u"-" && l.maiorEspera.toDouble() >= 1.0)
            fora << QStringLiteral("uma venda esperou 1 s ou mais");
        if (!l.iguais)
            fora << QStringLiteral("lojas diferentes");
        escreve(QStringLiteral("%1 %2\n")
                    .arg(l.forma + u':', -18)
                    .arg(fora.isEmpty() ? QStringLiteral("dentro das metas") : fora.join(QStringLiteral("; "))));
    }
}

// Which server and which settings the figures come from, read from the server itself. A setting an older major lacks
// (jit before 11) is left out rather than failing there.
void escreveServidor()
{
    auto c = conecta(QStringLiteral("postgres"));
    const dados::Resultado r = c->executa(
        QStringLiteral("select version() as versao, (select string_agg(name || '=' || current_setting(name), ', '"
                       " order by array_position($1::text[], name::text)) from pg_settings where name = any($1::text[])) as ajustes"),
        {QStringLiteral("{shared_buffers,max_wal_size,checkpoint_timeout,work_mem,maintenance_work_mem,fsync,synchronous_commit,"
                        "full_page_writes,max_parallel_workers_per_gather,jit}")});
    escreve(QStringLiteral("servidor: %1\najustes do servidor: %2\n")
                .arg(r.texto(0, QStringLiteral("versao")), r.texto(0, QStringLiteral("ajustes"))));
}

int pai(const QStringList& args)
{
    const Config cfg = leArgumentos(args);
    escreveServidor();
    if (!cfg.guardaLoja.isEmpty()) {
        guardaLoja(cfg);
        return 0;
    }
    int codigo = 0;
    QList<LinhaForma> linhas;
    for (const Forma& forma : cfg.formas)
        linhas << medeForma(cfg, forma, codigo);
    escreveFormas(cfg, linhas);
    return codigo;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    try {
        if (args.value(0) == u"--filho")
            return filho(args.mid(1));
        return pai(args);
    } catch (const dados::ErroBanco& e) {
        falha(QStringLiteral("erro do banco: ") + e.mensagem());
    }
}
