/*
 * Reads and checks the command line and writes the help. The constructor builds one list of
 * options, shared by the parser, the search for a missing value and the help. interpreta parses
 * the arguments, answers help and version first, then calls leModo, leFrota and leOpcoes in that
 * order; each returns an empty text or the message of the first mistake it finds. The fields are
 * complete only when the answer is Valida. ajuda needs no parsing: it lays the options out by
 * group and folds its sentences to the width of a terminal.
 */
#include "app/cli/LinhaComando.h"

#include "app/Versao.h"
#include "app/core/regras/Regras.h"

#include <QCommandLineParser>

namespace {

// Each name is written once and used to define the option, to ask the parser about it and to place
// it in the help. QCommandLineParser merely warns about a name it does not know and answers as if
// the option were absent, so a misspelt literal would compile and quietly switch the option off.
const QString OpLocal = QStringLiteral("local");
const QString OpCodbar = QStringLiteral("codbar");
const QString OpTirarCores = QStringLiteral("tirar-cores");
const QString OpTirarTamanhos = QStringLiteral("tirar-tamanhos");
const QString OpSoParecidos = QStringLiteral("so-parecidos");
const QString OpEquivalentes = QStringLiteral("codigos-equivalentes");
const QString OpUsuario = QStringLiteral("usuario");
const QString OpSim = QStringLiteral("sim");
const QString OpSimular = QStringLiteral("simular");
const QString OpLote = QStringLiteral("lote");
const QString OpPrevia = QStringLiteral("previa");
const QString OpRelatorio = QStringLiteral("relatorio");
const QString OpDiario = QStringLiteral("diario");
const QString OpDesfazer = QStringLiteral("desfazer");
const QString OpSemDiario = QStringLiteral("sem-diario");
const QString OpLojas = QStringLiteral("lojas");
const QString OpParalelo = QStringLiteral("paralelo");
const QString OpContinuar = QStringLiteral("continuar");
const QString OpAjuda = QStringLiteral("help");
const QString OpVersao = QStringLiteral("version");

// The list file of --lojas and the chain's exit status.
QStringList AjudaLojas()
{
    // Sentences whole (the help folds them to the terminal's width); the examples, indented, as they stand.
    return {
        QStringLiteral("Rede de lojas (--lojas LISTA): uma loja por linha; linhas em branco e as que começam com # são "
                       "ignoradas. Depois de | vem o nome da loja, opcional."),
        QStringLiteral("  /srv/orvex/loja01 | Centro      pasta de instalação (começa com /, . ou ~)"),
        QStringLiteral("  postgres@10.0.0.5:5432/loja02   servidor e banco; usuario@ e :porta opcionais"),
        QStringLiteral("  [/run/postgresql]/loja03        um servidor que é uma pasta (soquete)"),
        QStringLiteral("Uma linha que não segue isso recusa a lista toda antes de começar (código 2), dizendo o número dela."),
        QStringLiteral("Código de saída da rede: 4 se foi interrompida; senão 1 se alguma loja falhou; senão 6 se a verificação "
                       "de alguma loja achou problema; senão 5 se algum grupo ficou sem mesclar em alguma loja; senão 0. "
                       "O resumo no fim lista as lojas por desfecho."),
    };
}

// The options a technician uses, in the order the help lists them within their groups.
QList<QCommandLineOption> Definicoes()
{
    // The text after a description, where there is one, names the option's value and makes the
    // option take one; without it the option is a switch. faltaValor tells the two apart by that
    // name, and the help prints it beside the option. A new option also needs a place in
    // GruposOpcoes to be shown.
    return {
        {OpLocal,
         QStringLiteral("Pasta de instalação do Brevant Orvex (obrigatória); o servidor e o banco vêm de "
                        "PASTA/ini/config.ini, seção [geral], chaves server e Database."),
         QStringLiteral("PASTA")},
        {OpLojas,
         QStringLiteral("Roda em todas as lojas de uma rede, listadas no arquivo LISTA (uma loja por linha: a pasta de "
                        "instalação, começando com /, . ou ~, ou usuario@servidor:porta/banco; veja abaixo) em vez de --local. "
                        "As demais opções valem para todas as lojas; as três confirmações são feitas uma vez só."),
         QStringLiteral("LISTA")},
        {OpParalelo, QStringLiteral("Com --lojas: quantas lojas rodam ao mesmo tempo (padrão 4), cada uma com sua conexão."),
         QStringLiteral("N")},
        {OpContinuar,
         QStringLiteral("Com --lojas: pula as lojas cuja última mesclagem gravada no diário terminou (concluída) com as "
                        "mesmas opções; para retomar uma rede interrompida.")},
        {OpCodbar, QStringLiteral("Mescla só os produtos com este código de barras, exatamente como digitado."), QStringLiteral("TEXTO")},
        {OpTirarCores, QStringLiteral("Tirar as cores: junta também as variações de cor; o produto que fica perde a cor.")},
        {OpTirarTamanhos, QStringLiteral("Tirar os tamanhos: junta também as variações de tamanho; o produto que fica perde o tamanho.")},
        {OpSoParecidos,
         QStringLiteral("Só mescla os grupos cujas descrições são parecidas: um grupo com descrições diferentes (talvez "
                        "produtos diferentes com o mesmo código de barras) fica sem mesclar, com o motivo. Sem ela, esses "
                        "grupos são mesclados e só contados.")},
        {OpEquivalentes,
         QStringLiteral("Junta também os códigos de barras que são o mesmo GTIN escrito de formas diferentes (8, 12, 13 ou 14 "
                        "dígitos, iguais completados com zeros à esquerda até 14, dígito verificador certo). Fica o produto de "
                        "maior código, com o código de barras dele; cada outra forma vira código de barras extra dele.")},
        {OpUsuario, QStringLiteral("Usuário do banco (padrão: o último que conectou, senão postgres)."), QStringLiteral("NOME")},
        {OpSim, QStringLiteral("Responde sim às três confirmações (para rodar sem terminal).")},
        {OpSimular,
         QStringLiteral("Simulação: roda a mesclagem de verdade, lote a lote, e desfaz cada lote logo depois de contá-lo; "
                        "mostra o resumo exato que uma execução daria, sem alterar nada. Segura cada lote só o tempo que "
                        "a execução seguraria. Não pede confirmação. (A --previa só lê; a --simular também escreve e "
                        "volta atrás.)")},
        {OpPrevia,
         QStringLiteral("Prévia: mostra, grupo a grupo, o que uma execução com as mesmas opções mesclaria (o produto que "
                        "fica, os que saem, os itens que passariam, os preços que sairiam, os códigos extras) e os totais. "
                        "Só lê o banco, numa foto única dele, sem segurar nenhum produto. Não pede confirmação.")},
        {OpRelatorio,
         QStringLiteral("Grava também em ARQUIVO o relatório por grupo da prévia, da simulação ou da mesclagem, uma linha "
                        "por grupo com duplicados, com as linhas \"erro:\" dele. ARQUIVO.xlsx: planilha (abre certa no Excel "
                        "ou no LibreOffice: códigos como texto, uma folha com os totais e as opções); outro nome: CSV "
                        "separado por ponto e vírgula, listas de códigos separadas por |, para scripts. Se ARQUIVO não puder "
                        "ser gravado, nada é feito."),
         QStringLiteral("ARQUIVO")},
        {OpSemDiario,
         QStringLiteral("Mescla sem gravar o diário (o esquema mesclagem do banco): a mesclagem não poderá ser desfeita "
                        "com --desfazer. Só para quando o usuário do banco não pode criar o diário.")},
        {OpDiario,
         QStringLiteral("Lista as mesclagens gravadas no diário deste banco: número, quando, quem, opções, grupos "
                        "mesclados e o estado (aplicada, desfeita em parte, desfeita). Só lê o banco.")},
        {OpDesfazer,
         QStringLiteral("Desfaz a mesclagem número N do diário, do último grupo para o primeiro (com --codbar, só os "
                        "grupos daquele código de barras): os produtos apagados voltam com seus códigos e todas as "
                        "colunas, com seus preços; os itens voltam para eles; os códigos de barras extras incluídos "
                        "saem; o produto que ficou volta a ter a cor, o tamanho e o filtro de antes. Um grupo que mudou "
                        "depois da mesclagem fica como está e o motivo é mostrado. Pede as três confirmações (--sim "
                        "responde sim); com --simular, só mostra o que seria desfeito."),
         QStringLiteral("N")},
        {{QStringLiteral("h"), OpAjuda}, QStringLiteral("Mostra esta ajuda.")},
        {OpVersao, QStringLiteral("Mostra a versão do programa.")},
    };
}

} // namespace

LinhaComando::LinhaComando()
{
    // Kept as a member because interpreta, faltaValor and ajuda go through the same list; the help
    // can so be written before any argument is read.
    definicoes_ = Definicoes();
    // For measuring and testing the batches; not something a technician needs.
    QCommandLineOption lote(OpLote, QStringLiteral("Grupos com duplicados por lote (padrão 10000)."), QStringLiteral("N"));
    // ajuda builds its own text and does not look at this flag; --lote stays out of it because
    // GruposOpcoes does not name it.
    lote.setFlags(QCommandLineOption::HiddenFromHelp);
    definicoes_ << lote;
}

// Stops at the first mistake and leaves its message in erro_. Each later check runs only while
// erro_ is empty, so one message is not replaced by another.
LinhaComando::Situacao LinhaComando::interpreta(const QStringList& argumentos)
{
    QCommandLineParser parser;
    // In this mode -local is read as --local; by default Qt would take it as the short options l,
    // o, c, a and l.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(definicoes_);

    // The parser's own messages are in English; the usual mistakes get a Portuguese one first.
    erro_ = faltaValor(argumentos);
    // Unlike process, parse neither prints nor ends the program on a mistake, so the message and
    // the exit status are left to the caller.
    if (erro_.isEmpty() && !parser.parse(argumentos)) {
        const QStringList desconhecidas = parser.unknownOptionNames();
        // Only the first unknown option is named, with one dash for a single letter and two for a
        // longer name. Other mistakes, such as a value given to a switch (--sim=1), have no
        // unknown name and carry the parser's own text in parentheses.
        erro_ = desconhecidas.isEmpty()
            ? QStringLiteral("linha de comando inválida (%1)").arg(parser.errorText())
            : QStringLiteral("opção desconhecida: %1%2")
                  .arg(desconhecidas.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), desconhecidas.first());
    }
    if (!erro_.isEmpty())
        return Situacao::Invalida;
    // Answered before the checks below, so help works without --local or beside options that
    // exclude each other. With both --help and --version, help wins.
    if (parser.isSet(OpAjuda))
        return Situacao::Ajuda;
    if (parser.isSet(OpVersao))
        return Situacao::Versao;
    // No positional argument is accepted; a folder typed without --local ends here. At least one
    // of --local and --lojas is required at this point, and leFrota refuses the two together.
    if (!parser.positionalArguments().isEmpty())
        erro_ = QStringLiteral("argumento inesperado: %1 (a pasta vai em --local)").arg(parser.positionalArguments().first());
    else if (!parser.isSet(OpLocal) && !parser.isSet(OpLojas))
        erro_ = QStringLiteral("falta --local PASTA, a pasta de instalação da loja");
    else
        erro_ = leModo(parser);
    // leFrota looks at listaDiario_ and desfazer_, which leModo has just filled, so the two calls
    // cannot change places.
    if (erro_.isEmpty())
        erro_ = leFrota(parser);
    if (erro_.isEmpty())
        erro_ = leOpcoes(parser);
    return erro_.isEmpty() ? Situacao::Valida : Situacao::Invalida;
}

// Finds an option that takes a value but stands last on the line: a command ending in --local
// gives "falta o valor de --local". An empty text means no such case.
QString LinhaComando::faltaValor(const QStringList& argumentos) const
{
    // Argument 0 is the program's name, so the search starts at 1.
    for (qsizetype i = 1; i < argumentos.size(); ++i) {
        const QString& a = argumentos[i];
        for (const QCommandLineOption& o : definicoes_) {
            if (o.valueName().isEmpty())
                continue;
            // One dash counts as well as two, to match the parsing mode set in interpreta. An
            // argument written --local=PASTA does not match, since it carries its value with it.
            for (const QString& nome : o.names())
                if ((a == QStringLiteral("--") + nome || a == QStringLiteral("-") + nome) && i + 1 == argumentos.size())
                    return QStringLiteral("falta o valor de --%1").arg(o.names().first());
        }
    }
    return {};
}

// What the command line asks for: a merge, a simulation, a preview, the journal or an undo, and how it is confirmed.
QString LinhaComando::leModo(const QCommandLineParser& parser)
{
    // The parser's value is empty both for an option left out and for one given empty. Where the
    // difference matters isSet is asked as well, as for --relatorio below.
    local_ = parser.value(OpLocal);
    usuario_ = parser.value(OpUsuario);
    sim_ = parser.isSet(OpSim);
    simular_ = parser.isSet(OpSimular);
    previa_ = parser.isSet(OpPrevia);
    relatorio_ = parser.value(OpRelatorio);
    if (parser.isSet(OpRelatorio) && relatorio_.isEmpty())
        return QStringLiteral("--relatorio vazio");
    // A preview only reads, while a simulation merges and rolls each batch back, so one run cannot
    // be both.
    if (previa_ && simular_)
        return QStringLiteral("use --previa ou --simular, não os dois");
    listaDiario_ = parser.isSet(OpDiario);
    if (parser.isSet(OpDesfazer)) {
        bool ok = false;
        // Text such as abc, or a number too large for the type, leaves `ok` false. Zero is refused
        // as well: a desfazer_ above 0 is what marks an undo in the checks below and in leFrota.
        desfazer_ = parser.value(OpDesfazer).toLongLong(&ok);
        if (!ok || desfazer_ < 1)
            return QStringLiteral("número de execução inválido: %1 (veja os números com --diario)").arg(parser.value(OpDesfazer));
    }
    // Each choice counts as 0 or 1, so --previa with --diario makes 2 and is refused. --simular is
    // not in the sum because it may go with --desfazer, to show what the undo would do.
    if (int(previa_) + int(listaDiario_) + int(desfazer_ > 0) > 1)
        return QStringLiteral("use só um de --previa, --diario e --desfazer");
    if (listaDiario_ && (simular_ || sim_ || parser.isSet(OpCodbar)))
        return QStringLiteral("--diario só lista; não vale com --simular, --sim nem --codbar");
    // An undo works with the options recorded in the journal, so those of a merge are refused
    // instead of being ignored. --codbar is not in this list: it narrows an undo to the groups of
    // one barcode.
    if ((listaDiario_ || desfazer_ > 0)
        && (parser.isSet(OpTirarCores) || parser.isSet(OpTirarTamanhos) || parser.isSet(OpSemDiario) || parser.isSet(OpLote)
            || parser.isSet(OpSoParecidos) || parser.isSet(OpEquivalentes)))
        return QStringLiteral("--tirar-cores, --tirar-tamanhos, --so-parecidos, --codigos-equivalentes, --sem-diario e --lote são "
                              "da mesclagem; o desfazimento usa as opções gravadas no diário");
    // Given empty, --codbar would leave the same empty text as when it is left out, which stands
    // for undoing the whole run. Refusing it keeps, for instance, an unset variable in a script
    // from undoing more than was meant.
    if (desfazer_ > 0 && parser.isSet(OpCodbar) && parser.value(OpCodbar).isEmpty())
        return QStringLiteral(
            "--codbar vazio: informe o código de barras do grupo a desfazer, ou tire --codbar para desfazer a execução toda");
    return {};
}

// A chain's stores: the list and how many run at once; the undo and the journal stay one store's work.
QString LinhaComando::leFrota(const QCommandLineParser& parser)
{
    lojas_ = parser.value(OpLojas);
    continuar_ = parser.isSet(OpContinuar);
    // A command for a single store ends here, with no message unless it carries an option that
    // belongs to a chain.
    if (!parser.isSet(OpLojas))
        return parser.isSet(OpParalelo) || continuar_ ? QStringLiteral("--paralelo e --continuar são de --lojas") : QString();
    if (lojas_.isEmpty())
        return QStringLiteral("--lojas vazio");
    if (parser.isSet(OpLocal))
        return QStringLiteral("use --local (uma loja) ou --lojas (uma rede), não os dois");
    // A run's number belongs to the journal of one store's database, so the same number could name
    // a different merge in each store.
    if (listaDiario_ || desfazer_ > 0)
        return QStringLiteral("--diario e --desfazer são de uma loja só: use --local PASTA");
    // Without --paralelo the field keeps the value it started with.
    if (parser.isSet(OpParalelo)) {
        bool ok = false;
        paralelo_ = parser.value(OpParalelo).toInt(&ok);
        // 1 and 64 pass; 0, 65 and abc are refused. Frota::roda lowers the number further when the
        // list has fewer stores.
        if (!ok || paralelo_ < 1 || paralelo_ > 64)
            return QStringLiteral("--paralelo inválido: %1 (use de 1 a 64)").arg(parser.value(OpParalelo));
    }
    return {};
}

// The merge's options, as the window's boxes hold them.
QString LinhaComando::leOpcoes(const QCommandLineParser& parser)
{
    // The option is worded in the negative, so it is turned round here: leaving --sem-diario out
    // keeps the journal on.
    opcoes_.diario = !parser.isSet(OpSemDiario);
    // Kept exactly as typed, without trimming. An undo takes its barcode from this field too.
    opcoes_.codbar = parser.value(OpCodbar);
    opcoes_.tirarCores = parser.isSet(OpTirarCores);
    opcoes_.tirarTamanhos = parser.isSet(OpTirarTamanhos);
    opcoes_.soParecidos = parser.isSet(OpSoParecidos);
    opcoes_.codigosEquivalentes = parser.isSet(OpEquivalentes);
    // Only a given --lote writes the batch size; otherwise the one already in opcoes_ stands.
    // After a bad number the field holds whatever was parsed, 0 for abc, but the message returned
    // makes interpreta answer Invalida.
    if (parser.isSet(OpLote)) {
        bool ok = false;
        opcoes_.tamanhoLote = parser.value(OpLote).toInt(&ok);
        if (!ok || opcoes_.tamanhoLote < 1)
            return QStringLiteral("tamanho de lote inválido: %1 (use um número inteiro a partir de 1)").arg(parser.value(OpLote));
    }
    if (regras::Regras::soBrancos(opcoes_.codbar))
        return regras::Regras::textoSoBrancos();
    // A user left out stays empty and is passed on so in the request; only one given empty is a
    // mistake.
    if (parser.isSet(OpUsuario) && usuario_.isEmpty())
        return QStringLiteral("--usuario vazio");
    return {};
}

// Ends with a line break, as the help does, so that either can be written out as it stands.
QString LinhaComando::versao() { return QStringLiteral("mesclar-produtos-cli %1\n").arg(QLatin1String(VersaoMesclar)); }

namespace {

// A terminal's width: no line of the help is longer, and no word is broken. Counted in the bytes of UTF-8, as tools
// that read the help (awk, cut) count, which for accented text is a little more than what the terminal shows.
constexpr qsizetype Largura = 80;

// An accented letter takes two bytes: "código" has 6 letters and counts as 7. A line may thus fold
// a little before the terminal's edge.
qsizetype Bytes(const QString& texto) { return texto.toUtf8().size(); }

// `texto` as lines of at most Largura characters, the first starting with `primeiro` and the others with `recuo`.
QStringList Dobra(const QString& texto, const QString& primeiro, const QString& recuo)
{
    // Puts as many words on a line as fit, then starts another. Words are split at spaces and
    // joined again with a single one, so columns made of spaces are lost; text that needs them
    // must not pass through here. An empty `texto` gives one line holding just `primeiro`.
    QStringList linhas;
    QString corrente = primeiro;
    // True while the line holds only its prefix. The first word then gets no extra space and is
    // not folded, so a word wider than the limit takes a line of its own instead of leaving a bare
    // prefix above it.
    bool vazia = true;
    for (const QString& palavra : texto.split(u' ', Qt::SkipEmptyParts)) {
        // The 1 is the space before the word. With 75 bytes on the line, a word of 4 makes 80 and
        // stays; one of 5 makes 81 and goes to the next line.
        if (!vazia && Bytes(corrente) + 1 + Bytes(palavra) > Largura) {
            linhas << corrente;
            corrente = recuo;
            vazia = true;
        }
        corrente += (vazia ? QString() : QStringLiteral(" ")) + palavra;
        vazia = false;
    }
    // The last line is still open when the words run out, so it is added here.
    linhas << corrente;
    return linhas;
}

QStringList Paragrafo(const QString& texto) { return Dobra(texto, {}, {}); }

// The options in the order a technician looks for them; each group's title, then its options' long names.
const QList<QPair<QString, QStringList>>& GruposOpcoes()
{
    // Built on the first call and shared by later ones. This list decides which options the help
    // shows and in what order; their order in Definicoes has no effect on it.
    static const QList<QPair<QString, QStringList>> grupos = {
        {QStringLiteral("Qual loja:"), {OpLocal, OpLojas, OpParalelo, OpContinuar, OpUsuario}},
        {QStringLiteral("O que fazer (sem nenhuma destas, mescla pedindo as três confirmações):"),
         {OpPrevia, OpSimular, OpSim, OpDiario, OpDesfazer}},
        {QStringLiteral("Como mesclar:"),
         {OpCodbar, OpTirarCores, OpTirarTamanhos, OpSoParecidos, OpEquivalentes, OpRelatorio, OpSemDiario}},
        {QStringLiteral("Outras:"), {OpAjuda, OpVersao}},
    };
    return grupos;
}

// The options by group, each with its names and its description folded under them.
QStringList LinhasDasOpcoes(const QList<QCommandLineOption>& definicoes)
{
    QStringList linhas;
    for (const auto& [titulo, nomes] : GruposOpcoes()) {
        linhas << QString() << titulo;
        for (const QString& nome : nomes) {
            // Compared with all the names of a definition, because help is defined with h first
            // while the groups use the long name.
            const auto o = std::find_if(definicoes.cbegin(), definicoes.cend(),
                                        [&](const QCommandLineOption& d) { return d.names().contains(nome); });
            // A name without a definition is passed over without a word: an option missing from
            // the help may be one that this list and Definicoes spell differently.
            if (o == definicoes.cend())
                continue;
            QStringList nomesOpcao;
            for (const QString& n : o->names())
                nomesOpcao << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
            // Gives headings such as "  -h, --help" and "  --local PASTA". They are not folded, so
            // names and value names must stay short.
            QString cabeca = QStringLiteral("  ") + nomesOpcao.join(QStringLiteral(", "));
            if (!o->valueName().isEmpty())
                cabeca += u' ' + o->valueName();
            linhas << cabeca;
            // Both prefixes are the same six spaces, so the description stands as a block under
            // its heading, with 74 bytes a line left for words.
            linhas << Dobra(o->description(), QStringLiteral("      "), QStringLiteral("      "));
        }
    }
    return linhas;
}

// What each exit status means, folded under its number.
QStringList LinhasCodigosDeSaida()
{
    QStringList linhas;
    linhas << QString() << QStringLiteral("Código de saída:");
    // The meanings for a single store. AjudaLojas tells how a chain picks among them and ajuda
    // restates them for an undo, so a change to a status has to reach all three texts.
    const QList<QPair<QString, QString>> codigos = {
        {QStringLiteral("0"), QStringLiteral("a mesclagem (ou a simulação, ou a prévia) terminou")},
        {QStringLiteral("1"), QStringLiteral("a mesclagem falhou (conexão, banco); o que já foi feito fica no banco, exceto na simulação")},
        {QStringLiteral("2"), QStringLiteral("uso incorreto, ou sem terminal para confirmar e sem --sim")},
        {QStringLiteral("3"), QStringLiteral("uma confirmação foi recusada; nada foi feito")},
        {QStringLiteral("4"),
         QStringLiteral("interrompida por Ctrl-C ou SIGTERM; os grupos já gravados ficam mesclados, o lote em "
                        "andamento é desfeito e o resumo mostra o que foi gravado; rode de novo para concluir")},
        {QStringLiteral("5"),
         QStringLiteral("a mesclagem terminou, mas algum grupo ficou sem mesclar porque uma tabela recusou os "
                        "itens dele (veja as linhas \"erro:\" com o motivo); esse grupo ficou como estava")},
        {QStringLiteral("6"),
         QStringLiteral("a mesclagem terminou, mas a verificação achou linhas das tabelas da ferramenta fora do "
                        "lugar (em produtos apagados, ou que sumiram), ou não pôde ser feita: confira a loja "
                        "pelo registro")},
    };
    // Two spaces, one digit and two spaces make 5 columns, the same as the indent of the lines
    // that follow, so the text lines up. A code of two digits would break that alignment.
    for (const auto& [codigo, texto] : codigos)
        linhas << Dobra(texto, QStringLiteral("  ") + codigo + QStringLiteral("  "), QStringLiteral("     "));
    return linhas;
}

} // namespace

QString LinhaComando::ajuda() const
{
    // Aligned by hand and added without folding, so whoever edits these lines must keep them
    // within the width.
    QStringList linhas = {
        QStringLiteral("Uso: mesclar-produtos-cli --local PASTA --previa        o que seria mesclado"),
        QStringLiteral("     mesclar-produtos-cli --local PASTA                 mescla (confirmando)"),
        QStringLiteral("     mesclar-produtos-cli --local PASTA --diario        mesclagens já feitas"),
        QStringLiteral("     mesclar-produtos-cli --local PASTA --desfazer N    desfaz a mesclagem N"),
        QStringLiteral("     mesclar-produtos-cli --lojas LISTA [opções]        uma rede de lojas"),
        QString(),
        // The two ways to look first, told apart: the window's Prévia is --previa.
        QStringLiteral("  --previa   a prévia: só lê o banco e mostra o que seria mesclado."),
        QStringLiteral("  --simular  mescla de verdade e desfaz cada lote: o resumo exato; nada muda."),
        QString(),
    };
    linhas << Paragrafo(QStringLiteral("Junta os produtos duplicados (mesmo código de barras) do banco da loja num só, o de maior "
                                       "código, como a janela do mesclar-produtos, mas pelo terminal (por exemplo, num acesso "
                                       "remoto sem tela). Trabalha sobre dados vivos: faça backup antes, e veja antes com --previa "
                                       "(só leitura) ou --simular. Cada mesclagem fica gravada no diário do banco (--diario lista) "
                                       "e pode ser desfeita com --desfazer, enquanto os produtos envolvidos não mudarem. O manual "
                                       "completo: man mesclar-produtos-cli."));
    linhas << LinhasDasOpcoes(definicoes_);
    linhas << QString();
    linhas << Paragrafo(QStringLiteral("A senha nunca vai na linha de comando: vem de PGPASSWORD ou de ~/.pgpass, ou é pedida no "
                                       "terminal. Sem --sim, as três confirmações são perguntadas no terminal (s/n, o padrão é "
                                       "não)."));
    linhas << QString();
    linhas << Paragrafo(QStringLiteral("Saída padrão: as linhas \"erro:\" (comandos que o banco recusou) e o resumo no fim, com o "
                                       "caminho do registro da execução. Saída de erros: as perguntas, o andamento e a mensagem "
                                       "de uma falha."));
    linhas << QString();
    linhas << Paragrafo(QStringLiteral("Cada mesclagem e cada simulação deixam um registro em texto (opções, banco, servidor, "
                                       "usuário, linhas \"erro:\", resumo e como terminou; nunca a senha) em "
                                       "~/.local/share/mesclar-produtos/, um arquivo por execução "
                                       "(execucao-AAAA-MM-DD-HHMMSS.log); os antigos ficam guardados."));
    linhas << LinhasCodigosDeSaida();
    linhas << QString();
    linhas << Paragrafo(QStringLiteral("No desfazimento (--desfazer), os mesmos códigos: 0 tudo desfeito (ou já estava), 1 falhou, "
                                       "2 uso incorreto, 3 confirmação recusada, 4 interrompido (os grupos já desfeitos ficam "
                                       "desfeitos), 5 algum grupo ficou como estava por conflito com o que mudou depois da "
                                       "mesclagem (o motivo vem no resumo), 6 a verificação depois do desfazimento achou "
                                       "problema ou não pôde ser feita."));
    linhas << QString();
    // The indented examples are set in columns, which folding would squeeze to single spaces, so
    // they go in as written; the sentences are folded like the rest.
    for (const QString& l : AjudaLojas())
        linhas << (l.startsWith(QStringLiteral("  ")) ? QStringList{l} : Paragrafo(l));
    // join puts a break only between lines, so the last one gets its own here.
    return linhas.join(u'\n') + u'\n';
}
