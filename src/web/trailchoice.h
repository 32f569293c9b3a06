#pragma once

#include "central/centraltrail.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// What the page "Журнал изменений" is asked for, read from the query of its address: one station,
// the days from one date to another (either may be left open), an account, an action (its code),
// and which page: the records before a seq (older), or after one (newer), newest first either way.
struct TrailChoice {
    QString station; // empty: none chosen yet
    QDate from;      // invalid: from the first record
    QDate to;        // invalid: to the last
    QString account;
    QString action;    // a code of auditActions(); empty: every action
    qint64 before = 0; // the page of the records before this seq
    qint64 after = 0;  // the page of the records after this seq

    // The query that asks for this choice with the page before or after a seq (both 0: from the
    // newest), "station=...&from=...".
    QString query(qint64 before = 0, qint64 after = 0) const;
    // The records the choice names, the days taken as local days.
    CentralTrail::Filter filter() const;
};

struct TrailChoiceRead {
    TrailChoice choice;
    QString error; // why the query cannot be served, in Russian; empty when it can
    bool ok() const { return error.isEmpty(); }
};

// Reads the query's parameters (name, value; as decoded from the address): `station` (one of
// `stations`), `from`, `to` (yyyy-MM-dd), `account`, `action`, `before` or `after` (a record's
// number). What is missing is open; what is wrong is an error: a station not in `stations`, a date
// that does not exist or lies outside the dates a query may name, `from` after `to`, an action
// that is not one, a number that is none, a parameter given twice, a text too long or with
// control characters.
TrailChoiceRead readTrailChoice(const QList<std::pair<QString, QString>>& params, QDate today,
                                const QStringList& stations);
