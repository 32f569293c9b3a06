#pragma once

#include "central/centraloutbox.h"

#include <QString>
#include <QStringList>

#include <array>

// The columns of a run of new rows from the outbox as PostgreSQL array literals, for one INSERT
// ... unnest: a backlog of a million rows then costs a thousand statements, not a million. The
// table's texts are checked here and given in the one form PostgreSQL is sent; a text that is no
// date (a table edited by hand) goes as NULL instead of failing the whole run.
class CentralRowArrays {
public:
    void add(const OutboxEntry& entry);
    qsizetype size() const { return m_rows; }
    // In the INSERT's order: local rowids, numbers, date-times, weights, components, storage
    // dates, stored-at moments, seqs.
    QStringList arrays() const;

    // A date-time of the table, "yyyy-MM-dd HH:mm:ss"; empty when it is none.
    static QString timestampText(const QString& text);
    // A storage date of the table, "yyyy-MM-dd"; empty when it is none.
    static QString dateText(const QString& text);
    // The outbox's UTC moment of a change, "yyyy-MM-dd HH:mm:ss.SSS+00"; empty when it is none.
    static QString changedAtText(const QString& text);

private:
    std::array<QString, 8> m_columns;
    qsizetype m_rows = 0;
};
