/*
 * Collects tables, notes and targets in memory and renders them as Markdown for people and as JSON
 * for programs. A benchmark adds a table first, because rows and notes refer to it by the number
 * add_table returned, and calls publish last. Both renderings walk a row by its table's columns,
 * so the column list decides which values appear. Rendering changes nothing in the report and can
 * be repeated.
 */
#include "bench_report.h"

#include "bench_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace {

// A missing value becomes a dash, so it cannot be mistaken for a measured 0. The decimals apply to
// floating-point values only: with 2 decimals, 2.5 gives "2.50" while the integer 7 stays "7".
QString cell_text(const QVariant &value, int decimals)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("–");
    if (decimals >= 0 && (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float))
        return QString::number(value.toDouble(), 'f', decimals);
    return value.toString();
}

// Null marks a missing value. Numbers go in unrounded, since a column's decimals concern only the
// Markdown.
QJsonValue json_value(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QJsonValue();
    return QJsonValue::fromVariant(value);
}

} // namespace

BenchReport::BenchReport(const QString &name, const QString &title, const MachineInfo &machine)
    : name(name), title(title), machine(machine)
{
}

int BenchReport::add_table(const QString &table_title, const QList<Column> &columns)
{
    // Tables are only ever appended, so a number handed out stays valid.
    tables.append(Table{table_title, columns, {}, {}});
    return int(tables.size()) - 1;
}

void BenchReport::add_row(int table, const QVariantList &values)
{
    tables[table].rows.append(values);
}

void BenchReport::add_note(int table, const QString &text)
{
    tables[table].notes.append(text);
}

void BenchReport::add_target(const QString &what, double measured, const QString &unit, const QString &limit_text,
                             bool met)
{
    // The caller decides met: the limit is kept as text and is not compared with measured.
    targets.append(Target{what, measured, unit, limit_text, met});
}

QString BenchReport::markdown() const
{
    QString text = QStringLiteral("## %1\n\n").arg(title);
    text += machine.markdown() + QLatin1Char('\n');
    for (const Table &table : tables) {
        text += QStringLiteral("### %1\n\n").arg(table.title);
        QStringList headers;
        QStringList rule;
        for (const Column &column : table.columns) {
            headers << column.header;
            rule << QStringLiteral("---");
        }
        text += QStringLiteral("| %1 |\n| %2 |\n").arg(headers.join(QStringLiteral(" | ")), rule.join(QStringLiteral(" | ")));
        for (const QVariantList &row : table.rows) {
            QStringList cells;
            // Runs over the columns, not the row: with three columns, a row of two values gets a
            // dash in the third cell, and a fourth value would be dropped.
            for (qsizetype i = 0; i < table.columns.size(); ++i)
                cells << cell_text(i < row.size() ? row.at(i) : QVariant(), table.columns.at(i).decimals);
            text += QStringLiteral("| %1 |\n").arg(cells.join(QStringLiteral(" | ")));
        }
        // The leading newline leaves a blank line that ends the table; without it the note would
        // be read as another row.
        for (const QString &note : table.notes)
            text += QStringLiteral("\n%1\n").arg(note);
        text += QLatin1Char('\n');
    }
    if (!targets.isEmpty()) {
        text += QStringLiteral("### Targets\n\n| target | measured | limit | met |\n| --- | --- | --- | --- |\n");
        // Four significant digits: 0.123456 prints as 0.1235 and 12345.6 as 1.235e+04. One arg
        // call fills all five places at once, so a "%1" inside a text is not replaced in turn.
        for (const Target &target : targets)
            text += QStringLiteral("| %1 | %2 %3 | %4 | %5 |\n")
                        .arg(target.what, QString::number(target.measured, 'g', 4), target.unit, target.limit,
                             target.met ? QStringLiteral("yes") : QStringLiteral("**no**"));
        text += QLatin1Char('\n');
    }
    return text;
}

QJsonObject BenchReport::json() const
{
    QJsonArray json_tables;
    for (const Table &table : tables) {
        QJsonArray rows;
        for (const QVariantList &row : table.rows) {
            // Each column's key is present even when the row is short; the value is then null.
            QJsonObject object;
            for (qsizetype i = 0; i < table.columns.size(); ++i)
                object.insert(table.columns.at(i).key, json_value(i < row.size() ? row.at(i) : QVariant()));
            rows.append(object);
        }
        json_tables.append(QJsonObject{{QStringLiteral("title"), table.title},
                                       {QStringLiteral("rows"), rows},
                                       {QStringLiteral("notes"), QJsonArray::fromStringList(table.notes)}});
    }
    QJsonArray json_targets;
    for (const Target &target : targets)
        json_targets.append(QJsonObject{{QStringLiteral("target"), target.what},
                                        {QStringLiteral("measured"), target.measured},
                                        {QStringLiteral("unit"), target.unit},
                                        {QStringLiteral("limit"), target.limit},
                                        {QStringLiteral("met"), target.met}});
    return QJsonObject{{QStringLiteral("benchmark"), name},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("when"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                       {QStringLiteral("machine"), machine.json()},
                       {QStringLiteral("tables"), json_tables},
                       {QStringLiteral("targets"), json_targets}};
}

QString BenchReport::json_path() const
{
    return QDir(BenchPaths::results()).filePath(name + QStringLiteral(".json"));
}

QString BenchReport::markdown_path() const
{
    return QDir(BenchPaths::results()).filePath(name + QStringLiteral(".md"));
}

bool BenchReport::publish() const
{
    // Printed before any file is touched, so the figures reach the terminal even when writing
    // fails.
    std::fputs(markdown().toUtf8().constData(), stdout);
    std::fflush(stdout);
    // The result is not checked here: without the folder, the open below fails and publish returns
    // false.
    QDir().mkpath(BenchPaths::results());
    QFile file(json_path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = QJsonDocument(json()).toJson(QJsonDocument::Indented);
    if (file.write(bytes) != bytes.size())
        return false;
    // The same tables as printed, for the benchmarks page of the docs.
    QFile tables(markdown_path());
    // The JSON is already written and stays if the Markdown fails, so false does not mean that
    // nothing was saved.
    const QByteArray text = markdown().toUtf8();
    if (!tables.open(QIODevice::WriteOnly | QIODevice::Truncate) || tables.write(text) != text.size())
        return false;
    std::printf("Figures written to %s\n\n", qPrintable(json_path()));
    return true;
}
