#pragma once

#include "charts/stackedbins.h"
#include "reports/componentchoice.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// What the page "Период" is asked for, read from the query of its address: a day, week (Monday
// to Sunday), month or year around a date, or any days from one date to another; the stations
// (all when none is named) and components (ComponentChoice's "1, 3, 5-7"); the chart's bars by
// hour (a single day), day, week or month.
struct PeriodChoice {
    enum class Span { Day, Week, Month, Year, Custom };

    Span span = Span::Month;
    QDate date; // the date the span is around (Custom: `from`)
    QDate from;
    QDate to;
    QStringList stations;
    ComponentChoice components;
    BinSize bins = BinSize::Day;

    // The query that asks for this choice again ("span=month&date=2026-03-01&..."), with the span
    // moved by `step` spans (Custom: by its number of days), its bars as `bins`.
    QString query(int step = 0) const;
    QString query(int step, BinSize otherBins) const;
    // "март 2026", "неделя 09.03–15.03.2026", "13.03.2026", "01.03.2026–15.04.2026".
    QString title() const;

    static QString spanName(Span span);
    static QString binsName(BinSize bins);
};

struct PeriodChoiceRead {
    PeriodChoice choice;
    QString error; // why the query cannot be served, in Russian; empty when it can
    bool ok() const { return error.isEmpty(); }
};

// The earliest and the latest date a query may name.
inline const QDate EarliestDate{1900, 1, 1};
inline const QDate LatestDate{2199, 12, 31};

// The longest value a parameter of a page's query may have.
inline constexpr int MaxQueryTextLength = 200;
// Why a parameter's value cannot be served (too long, control characters), in Russian; empty when
// it can.
QString queryValueProblem(const QString& name, const QString& value);
// Reads a date of a query (yyyy-MM-dd, within EarliestDate..LatestDate) into `into`; empty, or
// why not in Russian (`today` gives the example).
QString readQueryDate(const QString& value, QDate today, QDate& into);

// Reads the query's parameters (name, value; as decoded from the address): `span`
// (day|week|month|year|custom), `date`, `from`, `to` (yyyy-MM-dd), `station` (any number),
// `components`, `bins` (hour|day|week|month). What is missing takes its default (this month of
// `today`, every station and component, the bars that suit the period); what is wrong is an error:
// a date that does not exist or lies outside EarliestDate..LatestDate, a station not in
// `stations`, a parameter given twice, a text too long, bars too many for the period.
PeriodChoiceRead readPeriodChoice(const QList<std::pair<QString, QString>>& params, QDate today,
                                  const QStringList& stations);
