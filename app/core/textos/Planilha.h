#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace textos {

// The reports as a workbook a spreadsheet program opens as they are: codes stay text (leading zeros, no
// scientific notation), counts are numbers.

struct ColunaPlanilha {
    QString titulo;
    bool numero = false; // a count: the cell is a number; anything else is a text cell
};

struct FolhaPlanilha {
    QString nome;
    QList<ColunaPlanilha> colunas;
    QList<QStringList> linhas; // one cell per column; an empty cell stays blank
};

// The whole file: each sheet with a bold, frozen header, an autofilter and widths from its contents. Throws
// std::runtime_error when the library cannot write it.
QByteArray ArquivoPlanilha(const QList<FolhaPlanilha>& folhas);

// Lines such as "  itens de vendas (cupons): 12" as a sheet of names and numbers (a line without a number keeps only
// its name), so the totals read as the window and the terminal show them.
FolhaPlanilha FolhaTotais(const QString& nome, const QStringList& linhas);

// A column of a report that is written both as CSV and as a workbook.
struct ColunaRelatorio {
    QString csv; // the CSV's header: stable for scripts
    QString titulo; // the workbook's header
    bool numero = false;
};
// A column of the per-group reports by its CSV name, titled the same in every report that has it.
ColunaRelatorio ColunaDoGrupo(const QString& csv);
// Product codes as one cell of such a report.
QString ListaCodigos(const QList<qint64>& codigos);

// Such a report as CSV, the columns' CSV names as its header.
QByteArray CsvRelatorio(const QList<ColunaRelatorio>& colunas, const QList<QStringList>& linhas);
// The sheet "Grupos" of such a report.
FolhaPlanilha FolhaRelatorio(const QList<ColunaRelatorio>& colunas, const QList<QStringList>& linhas);

// Whether a report's file name asks for a workbook rather than CSV.
bool EhPlanilha(const QString& arquivo);

// The separator of a list of codes in one cell; never a comma, which a spreadsheet in Brazil reads as decimals.
inline constexpr char16_t SeparadorLista = u'|';

} // namespace textos
