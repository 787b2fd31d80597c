#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace dados {

// Server settings (name, value) that steer the planner or the session. Each is an optimisation, never a requirement:
// one the server does not have (enable_memoize before 14, jit before 11) is left out.
using Ajustes = QList<QPair<QString, QString>>;

// What the store's server offers that the tool uses, from its version read once at connection. Stores keep the
// server they were installed with for years: every statement that differs between servers takes its form here, one
// whole alternative per server range, so nothing else in the tool tests a version.
class Servidor {
public:
    // The oldest server the tool runs on, and the newest its tests ran on.
    static constexpr int MaisAntigo = 100000;
    static constexpr int MaisNovoTestado = 18;

    explicit Servidor(int versaoNum = MaisNovoTestado * 10000) : v_(versaoNum) {}

    // server_version_num: 100023 for 10.23, 90624 for 9.6.24.
    int versao() const { return v_; }
    // The major as a person names it: "10", "15", "9.6".
    QString principal() const;
    bool suportado() const { return v_ >= MaisAntigo; }
    bool maisNovoQueOTestado() const { return v_ >= (MaisNovoTestado + 1) * 10000; }

    // A common table expression evaluated once, whatever the planner would rather do: `with x as <this>(…)`. Before
    // 12 every CTE is evaluated once and the keyword does not exist.
    QString materializada() const { return v_ >= 120000 ? QStringLiteral("materialized ") : QString(); }

    // `coluna` (of a whole-number type) among the codes of `codigos` ("1,2,3"), typed `tipo`, as a test that costs one
    // hash probe a row. From 14 the server hashes a constant array itself; before, it compares element by element,
    // so a list of thousands of codes on a table of a million rows costs minutes: the list is unfolded into a set the
    // server hashes.
    QString emConstantes(const QString& coluna, const QString& codigos, const QString& tipo) const;
    // The same for a value of the statement holding the array (`<a value>::bigint[]`).
    QString emParametro(const QString& coluna, const QString& parametro) const;

    // A constraint of the table itself, not one a partition inherited from its parent (`con` is pg_constraint).
    // Partitions inherit foreign keys from 11; before, none is inherited.
    QString restricaoPropria(const QString& con) const
    {
        return v_ >= 110000 ? con + QStringLiteral(".conparentid = 0") : QStringLiteral("true");
    }
    // How many of an index's columns are its key (`i` is pg_index): INCLUDE columns exist from 11.
    QString colunasChaveIndice(const QString& i) const
    {
        return i + (v_ >= 110000 ? QStringLiteral(".indnkeyatts") : QStringLiteral(".indnatts"));
    }
    // A column the table stores rather than computes (`a` is pg_attribute): generated columns exist from 12.
    QString colunaNaoGerada(const QString& a) const
    {
        return v_ >= 120000 ? a + QStringLiteral(".attgenerated = ''") : QStringLiteral("true");
    }
    // A join on a row's address (`t.ctid = k.linha`) that looks each row up at its address: from 12. Before, such a
    // join reads the whole table once for each row it looks for, and the rows must be fetched by a list of their
    // addresses instead (`ctid = any(array(…))`), then matched in order (enderecosOrdenados).
    bool juntaPorEndereco() const { return v_ >= 120000; }
    // The settings that have a server before 12 fetch the rows by the list and match them in order, never loop.
    Ajustes enderecosOrdenados() const;
    // The server's own 8-byte hash of a text (hashtextextended, from 11); before, the journal hashes rows with md5.
    bool temHashCurto() const { return v_ >= 110000; }

private:
    int v_;
};

} // namespace dados
