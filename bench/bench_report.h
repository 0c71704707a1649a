// The figures of one benchmark run, printed as Markdown and written as JSON. Main thread only.
#pragma once

#include "machine_info.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>

class BenchReport
{
public:
    struct Column
    {
        QString key;      // JSON name
        QString header;   // Markdown heading
        int decimals = -1; // numbers are printed with this many decimals; -1: as they come
    };

    BenchReport(const QString &name, const QString &title, const MachineInfo &machine);

    // Returns the table's number for add_row and add_note.
    int add_table(const QString &title, const QList<Column> &columns);
    void add_row(int table, const QVariantList &values);
    void add_note(int table, const QString &text);

    // One line of the closing table of targets; met is printed as "yes"/"no".
    void add_target(const QString &what, double measured, const QString &unit, const QString &limit_text, bool met);

    QString markdown() const;
    QJsonObject json() const;

    // Prints the Markdown on standard output and writes the JSON and the
    // Markdown into the results folder. False when a file cannot be written.
    bool publish() const;

    // REELDECK_BENCH_DATA/results/<name>.json and <name>.md
    QString json_path() const;
    QString markdown_path() const;

private:
    struct Table
    {
        QString title;
        QList<Column> columns;
        QList<QVariantList> rows;
        QStringList notes;
    };
    struct Target
    {
        QString what;
        double measured;
        QString unit;
        QString limit;
        bool met;
    };

    QString name;
    QString title;
    MachineInfo machine;
    QList<Table> tables;
    QList<Target> targets;
};
