#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

// How wide one bar of a period is.
enum class BinSize { Hour, Day, Week, Month };

// Where one series' piece of a stacked bar runs, from base to top. Positive values stack upward
// from zero, negative ones downward, so that a negative weight never hides a positive one.
struct StackPiece {
    double base = 0.0;
    double top = 0.0;
};

// Values of a period in bars, one per hour when the period is one day, one per day otherwise, each
// split by series (a component): what a stacked bar chart shows. Days group into weeks (from
// Monday) or calendar months when a bar per day would be too thin; the first and the last of
// them are cut to the period.
class StackedBins {
public:
    StackedBins() = default;
    // The days from..to, both included (swapped when the wrong way round).
    StackedBins(QDate from, QDate to);

    BinSize binSize() const { return m_size; }
    int binCount() const;
    QDate from() const { return m_from; }
    QDate to() const { return m_to; }
    QDateTime binStart(int bin) const;
    // "dd.MM.yyyy" for a day; "dd.MM.yyyy HH:00-HH:00" for an hour; "dd.MM.yyyy–dd.MM.yyyy" for a
    // week; "MM.yyyy" for a whole month, its days as for a week when the period cuts it.
    QString binTitle(int bin) const;
    // The bar of a day (Day, Week or Month bins) or of an hour of the day (Hour bins); -1 outside
    // the period.
    int binOfDay(QDate day) const;
    int binOfHour(int hour) const;

    void add(int bin, int series, double value);
    // The days' values summed by week or month; these bins themselves for any other size or bins
    // that are not days.
    StackedBins grouped(BinSize size) const;

    // The series that have a value, in ascending order.
    QList<int> series() const { return m_values.keys(); }
    double value(int bin, int series) const;
    double binTotal(int bin) const;
    double seriesTotal(int series) const;
    double total() const;
    // The values of a bar in the order of series(), stacked.
    QList<StackPiece> stack(int bin) const;

private:
    QDate m_from;
    QDate m_to;
    BinSize m_size = BinSize::Day;
    QList<QDate> m_starts;             // the first day of each week or month bin
    QMap<int, QList<double>> m_values; // series -> one value per bin
};

// Stacks the values: positives upward from zero, negatives downward.
QList<StackPiece> stackValues(const QList<double>& values);
