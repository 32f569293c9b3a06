#pragma once

#include "reports/componentchoice.h"
#include "storage/tableresult.h"
#include "weighings/periodreader.h"
#include "weighings/weightsum.h"

#include <QDate>
#include <QList>

// How much of each component went out over a period: the count and sum of the weighings stored
// from one date to another, by component, and the grand total.
struct ComponentSummary {
    QDate from;
    QDate to;
    // The components summed; the others are left out of the rows and the total.
    ComponentChoice choice;
    // Those of components 1 to 16 chosen always, in order, zero where nothing was stored; then any
    // other chosen component number the table holds in the period.
    QList<ComponentTotal> components;
    qint64 count = 0;
    WeightSum total;
};

// Sums the weighings stored from `from` to `to` (both included; swapped when the wrong way
// round) by component, in one grouped query over the filter index. Reads the table through a
// read-only connection of its own, so it runs on a worker thread while the program goes on storing.
TableResult<ComponentSummary> summarizeComponents(const QString& tableFile, QDate from, QDate to);

// The summary of a period from its totals by component (in any order, each component once), of
// the chosen components only.
ComponentSummary componentSummaryOf(QDate from, QDate to, const QList<ComponentTotal>& totals,
                                    const ComponentChoice& choice = {});

// Adds two sums; the fixed point is kept while both fit and their sum does.
WeightSum addWeightSums(const WeightSum& a, const WeightSum& b);
