#pragma once

#include "central/centralreader.h"
#include "web/figurecache.h"
#include "web/html.h"
#include "web/periodchoice.h"
#include "web/trailchoice.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>

// What the pages show, read from the central database by WebServer, and the pages made of it.
// Counts and sums are those of the program's own period summary (ComponentSummary, WeightSum),
// written with a decimal comma as the desktop shows them.

// "Сегодня": per station and component today's count and sum, the station's last weighing and
// what it is doing; then every station's together by component.
struct TodayView {
    QDate day;
    QDateTime readAt;
    QList<StationComponentTotal> totals;
    QList<CentralStation> stations;
};
Html::Page todayPage(const TodayView& view, int refreshSeconds);

// "Период": the choice (a form that works without script), the totals by component as the
// desktop's period summary gives them, the production chart with a table of its bars, the totals
// by station and component, links to the CSV of the totals and of the rows.
struct PeriodView {
    PeriodChoice choice;
    QStringList allStations;
    QList<StationComponentTotal> totals; // of the chosen stations, every component
    QList<BinTotal> bins;                // likewise, by the choice's bars
};
// `figures`: charts drawn before, by their figures (none: each is drawn).
Html::Page periodPage(const PeriodView& view, FigureCache* figures = nullptr);

// "Станции": every station, its program's version, its last change forwarded, its weighings.
Html::Page stationsPage(const QList<CentralStation>& stations);

// "Журнал изменений": one station's audit trail as it arrived in the central database, narrowed
// by period, account and action (a form that works without script), how many records match, a
// page of them newest first with links to the newer and the older ones, a link to their CSV.
struct TrailView {
    TrailChoice choice;
    QStringList allStations;
    qint64 count = 0;      // records matching the choice; -1: the tables keep no trails
    CentralTrailPage page; // newest first
    bool newer = false;    // records newer than the page's match too
    bool older = false;    // and older ones
};
Html::Page trailPage(const TrailView& view);
// The trail's CSV (the program's CSV, the columns of the line's own "Журнал изменений"): the
// titles, then one line per record.
QByteArray trailCsvHead();
QByteArray trailCsvLines(const QList<AuditRecord>& records);

// The login form; `error` above it when the last attempt failed.
Html::Page loginPage(const QString& next, const QString& error);

// The totals of "Период" as CSV (the program's CSV: UTF-8 with a byte-order mark, ";", decimal
// comma): station, component, weighings, weight; of the chosen components.
QByteArray periodTotalsCsv(const PeriodView& view);
