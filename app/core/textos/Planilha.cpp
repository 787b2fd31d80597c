/*
 * Builds an .xlsx workbook from sheets given as titles and rows of strings, and shapes reports and
 * totals into such sheets or CSV. ArquivoPlanilha hands each sheet to EscreveFolha, which writes
 * the header and widths, then the cells through EscreveCelula. An error code checked by Confere
 * becomes an exception that climbs to ArquivoPlanilha, which closes the workbook before passing it
 * on. CsvRelatorio and FolhaRelatorio take the same columns and rows, so the cells of a row must
 * follow the column order.
 */
#include "app/core/textos/Planilha.h"

#include "app/core/textos/Csv.h"
#include "app/core/textos/Textos.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace textos {

namespace {

constexpr qsizetype MaximoCelula = 32767; // the format's limit on a cell's text
constexpr double LarguraMaxima = 60;

void Confere(lxw_error erro)
{
    if (erro != LXW_NO_ERROR)
        throw std::runtime_error(std::string("planilha: ") + lxw_strerror(erro));
}

// Wide enough for the longest line of the column's cells, within reason.
double Largura(const FolhaPlanilha& folha, qsizetype coluna)
{
    // Starts from the title, so a column of short or missing cells still fits its header. A
    // multi-line cell counts by its longest line: 6 characters give a width of 8, and 58 or more
    // give the maximum, 60.
    qsizetype maior = folha.colunas[coluna].titulo.size();
    for (const QStringList& l : folha.linhas)
        if (coluna < l.size())
            for (const QString& parte : l[coluna].split(u'\n'))
                maior = std::max(maior, parte.size());
    return std::min(LarguraMaxima, double(maior) + 2);
}

void EscreveCelula(lxw_worksheet* ws, lxw_row_t linha, lxw_col_t coluna, const ColunaPlanilha& tipo, const QString& valor)
{
    // Left unwritten in a number column too: an empty value is not a zero.
    if (valor.isEmpty())
        return;
    // Only a number written as one, plain or as the totals write it ("143.825"): "000123" in a count column is a
    // code and stays text.
    bool numero = false;
    qint64 n = 0;
    if (tipo.numero) {
        n = valor.toLongLong(&numero);
        // Writing the number back has to give the same text: "123" does, "000123" gives "123" and
        // fails both round trips, and "143.825" passes the second one, as 143825.
        numero = numero && QString::number(n) == valor;
        if (!numero) {
            n = QLocale(QLocale::Portuguese, QLocale::Brazil).toLongLong(valor, &numero);
            numero = numero && textos::Numero(n) == valor;
        }
    }
    if (numero)
        Confere(worksheet_write_number(ws, linha, coluna, double(n), nullptr));
    else
        Confere(worksheet_write_string(ws, linha, coluna, valor.left(MaximoCelula).toUtf8().constData(), nullptr));
}

void EscreveFolha(lxw_workbook* wb, lxw_format* negrito, const FolhaPlanilha& folha)
{
    // Null comes back for a name the format refuses, such as a duplicate or one over 31
    // characters. The workbook owns the sheet.
    lxw_worksheet* ws = workbook_add_worksheet(wb, folha.nome.toUtf8().constData());
    if (!ws)
        throw std::runtime_error("planilha: nome de folha inválido");
    for (qsizetype c = 0; c < folha.colunas.size(); ++c) {
        const auto col = lxw_col_t(c);
        Confere(worksheet_write_string(ws, 0, col, folha.colunas[c].titulo.toUtf8().constData(), negrito));
        Confere(worksheet_set_column(ws, col, col, Largura(folha, c), nullptr));
    }
    // Row 0 holds the header, so the first data row lands on sheet row 1. Cells beyond the
    // declared columns are dropped; a short row leaves blanks.
    for (qsizetype l = 0; l < folha.linhas.size(); ++l)
        for (qsizetype c = 0; c < folha.colunas.size() && c < folha.linhas[l].size(); ++c)
            EscreveCelula(ws, lxw_row_t(l + 1), lxw_col_t(c), folha.colunas[c], folha.linhas[l][c]);
    worksheet_freeze_panes(ws, 1, 0);
    // The last row of the filter is the row count itself, since the header takes row 0: 3 rows
    // give 0 to 3. Without columns the last column would be -1, so no filter is set.
    if (!folha.colunas.isEmpty())
        Confere(worksheet_autofilter(ws, 0, 0, lxw_row_t(folha.linhas.size()), lxw_col_t(folha.colunas.size() - 1)));
}

} // namespace

QByteArray ArquivoPlanilha(const QList<FolhaPlanilha>& folhas)
{
    // The library writes only to a path; the caller writes the bytes where they go, whole or not at all.
    QTemporaryDir pasta;
    if (!pasta.isValid())
        throw std::runtime_error("planilha: sem pasta temporária: " + pasta.errorString().toStdString());
    const QString caminho = pasta.filePath(QStringLiteral("relatorio.xlsx"));
    const QByteArray nome = QFile::encodeName(caminho);
    lxw_workbook_options opcoes{};
    const QByteArray temporaria = QFile::encodeName(pasta.path());
    // The library's scratch files go to the same folder and vanish with it. The option is a bare
    // pointer into temporaria, hence the named variable.
    opcoes.tmpdir = const_cast<char*>(temporaria.constData());
    lxw_workbook* wb = workbook_new_opt(nome.constData(), &opcoes);
    if (!wb)
        throw std::runtime_error("planilha: não foi possível criar o arquivo");
    try {
        lxw_format* negrito = workbook_add_format(wb);
        format_set_bold(negrito);
        for (const FolhaPlanilha& f : folhas)
            EscreveFolha(wb, negrito, f);
    } catch (...) {
        // Closing is what frees the workbook; its own error is dropped so that the first one
        // reaches the caller.
        workbook_close(wb);
        throw;
    }
    // The file is written out by the close, so it can be read back just after this succeeds.
    Confere(workbook_close(wb));
    QFile arquivo(caminho);
    if (!arquivo.open(QIODevice::ReadOnly))
        throw std::runtime_error("planilha: " + arquivo.errorString().toStdString());
    return arquivo.readAll();
}

FolhaPlanilha FolhaTotais(const QString& nome, const QStringList& linhas)
{
    // The name up to the first colon; the value after it, a number where it is one.
    static const QRegularExpression comValor(QStringLiteral("^(\\s*[^:]*\\S):\\s+(\\S.*)$"));
    FolhaPlanilha folha{nome, {{QStringLiteral("Nome"), false}, {QStringLiteral("Valor"), true}}, {}};
    for (const QString& l : linhas) {
        if (l.trimmed().isEmpty())
            continue;
        const QRegularExpressionMatch m = comValor.match(l);
        // A heading such as "Opções:" has nothing after its colon, so it stays whole in the first
        // cell. The first capture keeps the leading spaces, and with them the indentation of the
        // totals.
        folha.linhas << (m.hasMatch() ? QStringList{m.captured(1), m.captured(2)} : QStringList{l});
    }
    return folha;
}

ColunaRelatorio ColunaDoGrupo(const QString& csv)
{
    static const QList<ColunaRelatorio> colunas = {
        {QStringLiteral("codigo_barras"), QStringLiteral("Código de barras"), false},
        {QStringLiteral("cor"), QStringLiteral("Cor"), false},
        {QStringLiteral("tamanho"), QStringLiteral("Tamanho"), false},
        {QStringLiteral("fica"), QStringLiteral("Fica"), false},
        {QStringLiteral("descricao"), QStringLiteral("Descrição"), false},
        {QStringLiteral("saem"), QStringLiteral("Saem"), false},
        {QStringLiteral("descricoes_saem"), QStringLiteral("Descrições dos que saem"), false},
        {QStringLiteral("codigos_extras"), QStringLiteral("Códigos extras"), false},
        {QStringLiteral("descricoes_diferentes"), QStringLiteral("Descrições diferentes"), false},
        {QStringLiteral("erros"), QStringLiteral("Erros"), false},
        {QStringLiteral("situacao"), QStringLiteral("Situação"), false},
    };
    for (const ColunaRelatorio& c : colunas)
        if (c.csv == csv)
            return c;
    // An unlisted name serves as both headers, as a text column.
    return {csv, csv, false};
}

QString ListaCodigos(const QList<qint64>& codigos)
{
    // Plain digits without thousands separators: 12 and 1234 give "12|1234", and an empty list
    // gives an empty cell.
    QStringList textos;
    for (qint64 c : codigos)
        textos << QString::number(c);
    return textos.join(SeparadorLista);
}

QByteArray CsvRelatorio(const QList<ColunaRelatorio>& colunas, const QList<QStringList>& linhas)
{
    QStringList cabecalho;
    for (const ColunaRelatorio& c : colunas)
        cabecalho << c.csv;
    return ArquivoCsv(QList<QStringList>{cabecalho} + linhas);
}

FolhaPlanilha FolhaRelatorio(const QList<ColunaRelatorio>& colunas, const QList<QStringList>& linhas)
{
    FolhaPlanilha folha{QStringLiteral("Grupos"), {}, linhas};
    for (const ColunaRelatorio& c : colunas)
        folha.colunas << ColunaPlanilha{c.titulo, c.numero};
    return folha;
}

bool EhPlanilha(const QString& arquivo) { return arquivo.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive); }

} // namespace textos
