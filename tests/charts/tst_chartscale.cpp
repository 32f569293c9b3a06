#include "charts/chartscale.h"
#include "charts/stackedbins.h"
#include "charts/timeticks.h"

#include <QTest>

#include <cmath>
#include <limits>

// Value scales and time marks for awkward ranges, and bars stacked from their values.
class ChartScaleTest : public QObject {
    Q_OBJECT

private slots:
    void niceScale_coversTheValuesOnRoundSteps_data();
    void niceScale_coversTheValuesOnRoundSteps();
    void tickLabels_haveTheStepsDecimalsAndNoMinusZero();
    void timeTicks_fallOnRoundTimesAndFit_data();
    void timeTicks_fallOnRoundTimesAndFit();
    void timeTicks_emptyForAnEmptyRange();
    void stack_piecesAddUpToTheBarsTotals();
    void bins_hourForOneDayDayOtherwise();
    void bins_daysGroupIntoWeeksAndMonths_data();
    void bins_daysGroupIntoWeeksAndMonths();
};

void ChartScaleTest::niceScale_coversTheValuesOnRoundSteps_data() {
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<bool>("fromZero");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("step");

    QTest::newRow("all zero") << 0.0 << 0.0 << true << 0.0 << 1.0 << 0.2;
    QTest::newRow("all zero, trend") << 0.0 << 0.0 << false << 0.0 << 1.0 << 0.2;
    QTest::newRow("one value") << 12.5 << 12.5 << false << 11.0 << 14.0 << 0.5;
    QTest::newRow("one value, bars") << 12.5 << 12.5 << true << 0.0 << 15.0 << 5.0;
    QTest::newRow("negative weights") << -37.0 << -2.5 << false << -40.0 << 0.0 << 10.0;
    QTest::newRow("negative and positive bars") << -3.0 << 48.0 << true << -20.0 << 60.0 << 20.0;
    QTest::newRow("inverted") << 100.0 << 0.0 << false << 0.0 << 100.0 << 20.0;
    QTest::newRow("tiny") << 0.0012 << 0.0047 << false << 0.001 << 0.005 << 0.001;
    QTest::newRow("a year of tonnes") << 0.0 << 8.4e6 << true << 0.0 << 1e7 << 2e6;
    QTest::newRow("NaN only") << qQNaN() << qQNaN() << false << 0.0 << 1.0 << 0.2;
    QTest::newRow("NaN and a value") << qQNaN() << 5.0 << true << 0.0 << 5.0 << 1.0;
}

void ChartScaleTest::niceScale_coversTheValuesOnRoundSteps() {
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(bool, fromZero);
    const ChartScale scale = fromZero ? niceScaleFromZero(low, high, 6) : niceScale(low, high, 6);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, step);
    QCOMPARE(scale.min, min);
    QCOMPARE(scale.max, max);
    QCOMPARE(scale.step, step);
    const QList<double> ticks = scale.ticks();
    QVERIFY(ticks.size() >= 2 && ticks.size() <= 8);
    QCOMPARE(ticks.first(), scale.min);
    QCOMPARE(ticks.last(), scale.max);
}

void ChartScaleTest::tickLabels_haveTheStepsDecimalsAndNoMinusZero() {
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const ChartScale tenths = niceScale(-0.3, 0.3, 7);
    QStringList labels;
    for (const double tick : tenths.ticks())
        labels.append(tenths.label(tick, russian));
    QCOMPARE(labels.join(u' '), QStringLiteral("-0,3 -0,2 -0,1 0,0 0,1 0,2 0,3"));
    const ChartScale large = niceScaleFromZero(0, 12000, 4);
    QCOMPARE(large.label(large.ticks().last(), russian), QStringLiteral("15000"));

    // A range a double cannot split still gives a usable axis.
    const ChartScale huge = niceScale(1e308, std::numeric_limits<double>::max(), 6);
    QVERIFY(std::isfinite(huge.step) && huge.step > 0);
    QVERIFY(huge.max >= huge.min);
}

void ChartScaleTest::timeTicks_fallOnRoundTimesAndFit_data() {
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<int>("maxTicks");
    QTest::addColumn<QStringList>("expected");

    const QDateTime morning(QDate(2026, 3, 2), QTime(8, 59, 47));
    QTest::newRow("one minute") << morning << morning.addSecs(60) << 5
                                << QStringList{"09:00:00", "09:00:15", "09:00:30", "09:00:45"};
    QTest::newRow("one hour") << morning << morning.addSecs(3600) << 7
                              << QStringList{"09:00", "09:10", "09:20", "09:30", "09:40", "09:50"};
    QTest::newRow("one day of hours")
        << QDate(2026, 3, 2).startOfDay() << QDateTime(QDate(2026, 3, 2), QTime(23, 0)) << 5
        << QStringList{"00:00", "06:00", "12:00", "18:00"};
    QTest::newRow("a week") << QDate(2026, 3, 2).startOfDay() << QDate(2026, 3, 8).startOfDay()
                            << 10 << QStringList{"02.03", "03.03", "04.03", "05.03",
                                                 "06.03", "07.03", "08.03"};
    QTest::newRow("a year of days")
        << QDate(2025, 1, 1).startOfDay() << QDate(2025, 12, 31).startOfDay() << 12
        << QStringList{"01.2025", "02.2025", "03.2025", "04.2025", "05.2025", "06.2025",
                       "07.2025", "08.2025", "09.2025", "10.2025", "11.2025", "12.2025"};
    QTest::newRow("a year, narrow")
        << QDate(2025, 1, 1).startOfDay() << QDate(2025, 12, 31).startOfDay() << 5
        << QStringList{"01.2025", "04.2025", "07.2025", "10.2025"};
    QTest::newRow("ten years") << QDate(2016, 6, 1).startOfDay() << QDate(2026, 6, 1).startOfDay()
                               << 6 << QStringList{"2017", "2019", "2021", "2023", "2025"};
}

void ChartScaleTest::timeTicks_fallOnRoundTimesAndFit() {
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(int, maxTicks);
    const QList<TimeTick> ticks = timeTicks(from, to, maxTicks);
    QStringList labels;
    for (const TimeTick& tick : ticks) {
        QVERIFY(tick.at >= from && tick.at <= to);
        labels.append(tick.label);
    }
    QFETCH(QStringList, expected);
    QCOMPARE(labels, expected);
    QVERIFY(ticks.size() <= maxTicks);
}

void ChartScaleTest::timeTicks_emptyForAnEmptyRange() {
    const QDateTime at(QDate(2026, 3, 2), QTime(9, 0));
    QVERIFY(timeTicks(at, at, 5).isEmpty());
    QVERIFY(timeTicks(at, at.addSecs(-60), 5).isEmpty());
    QVERIFY(timeTicks({}, at, 5).isEmpty());
}

void ChartScaleTest::stack_piecesAddUpToTheBarsTotals() {
    StackedBins bins(QDate(2026, 3, 1), QDate(2026, 3, 3));
    bins.add(0, 3, 10.5);
    bins.add(0, 1, 2.0);
    bins.add(0, 7, -1.5); // a negative weight stacks downward
    bins.add(2, 3, 4.0);
    bins.add(2, 3, 1.0);
    bins.add(5, 3, 99.0); // outside the period: ignored
    bins.add(-1, 3, 99.0);

    QCOMPARE(bins.series(), (QList<int>{1, 3, 7}));
    const QList<StackPiece> first = bins.stack(0);
    QCOMPARE(first.size(), 3);
    QCOMPARE(first.at(0).base, 0.0);
    QCOMPARE(first.at(1).base, first.at(0).top);
    QCOMPARE(first.at(1).top, 12.5);
    QCOMPARE(first.at(2).base, 0.0);
    QCOMPARE(first.at(2).top, -1.5);
    QCOMPARE(bins.binTotal(0), 11.0);
    QCOMPARE(bins.binTotal(1), 0.0);
    QCOMPARE(bins.stack(2).at(1).top, 5.0);
    QCOMPARE(bins.seriesTotal(3), 15.5);
    QCOMPARE(bins.total(), 16.0);
}

void ChartScaleTest::bins_hourForOneDayDayOtherwise() {
    const StackedBins day(QDate(2026, 3, 2), QDate(2026, 3, 2));
    QCOMPARE(day.binSize(), BinSize::Hour);
    QCOMPARE(day.binCount(), 24);
    QCOMPARE(day.binTitle(9), QStringLiteral("02.03.2026 09:00-10:00"));
    QCOMPARE(day.binOfHour(23), 23);
    QCOMPARE(day.binOfHour(24), -1);

    const StackedBins year(QDate(2024, 12, 31), QDate(2024, 1, 1)); // the wrong way round
    QCOMPARE(year.binSize(), BinSize::Day);
    QCOMPARE(year.binCount(), 366);
    QCOMPARE(year.binOfDay(QDate(2024, 2, 29)), 59);
    QCOMPARE(year.binOfDay(QDate(2025, 1, 1)), -1);
    QCOMPARE(year.binTitle(365), QStringLiteral("31.12.2024"));
}

void ChartScaleTest::bins_daysGroupIntoWeeksAndMonths_data() {
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<BinSize>("size");
    QTest::addColumn<QList<double>>("bins"); // each bin's total with 1 a day; its days
    QTest::addColumn<QStringList>("titles"); // the first and the last bin's
    // 2026 begins on a Thursday and ends on a Thursday.
    QList<double> weeks(53, 7.0);
    weeks.first() = 4;
    weeks.last() = 4;
    QTest::newRow("a year by week")
        << QDate(2026, 1, 1) << QDate(2026, 12, 31) << BinSize::Week << weeks
        << QStringList{"01.01.2026–04.01.2026", "28.12.2026–31.12.2026"};
    QTest::newRow("a leap year by month")
        << QDate(2024, 1, 1) << QDate(2024, 12, 31) << BinSize::Month
        << QList<double>{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}
        << QStringList{"01.2024", "12.2024"};
    QTest::newRow("months cut by the period, over the new year")
        << QDate(2025, 12, 14) << QDate(2026, 1, 10) << BinSize::Month << QList<double>{18, 10}
        << QStringList{"14.12.2025–31.12.2025", "01.01.2026–10.01.2026"};
    QTest::newRow("one Sunday, then a week")
        << QDate(2026, 3, 1) << QDate(2026, 3, 8) << BinSize::Week << QList<double>{1, 7}
        << QStringList{"01.03.2026", "02.03.2026–08.03.2026"};
}

void ChartScaleTest::bins_daysGroupIntoWeeksAndMonths() {
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(BinSize, size);
    QFETCH(QList<double>, bins);
    QFETCH(QStringList, titles);
    StackedBins days(from, to);
    for (int bin = 0; bin < days.binCount(); ++bin) {
        days.add(bin, 1, 1.0);
        days.add(bin, 4, bin % 2 ? 0.5 : -0.5);
    }
    const StackedBins grouped = days.grouped(size);
    QCOMPARE(grouped.binSize(), size);
    QList<double> totals;
    for (int bin = 0; bin < grouped.binCount(); ++bin)
        totals.append(grouped.value(bin, 1));
    QCOMPARE(totals, bins);
    QCOMPARE(grouped.seriesTotal(4), days.seriesTotal(4));
    QCOMPARE(QStringList({grouped.binTitle(0), grouped.binTitle(grouped.binCount() - 1)}), titles);
    // Each day falls in the bin that starts on or before it; none outside the period.
    int bin = -1;
    for (QDate day = from; day <= to; day = day.addDays(1)) {
        if (bin + 1 < grouped.binCount() && grouped.binStart(bin + 1).date() == day)
            ++bin;
        QCOMPARE(grouped.binOfDay(day), bin);
    }
    QCOMPARE(grouped.binOfDay(to.addDays(1)), -1);
    QCOMPARE(grouped.binOfDay(from.addDays(-1)), -1);
}

QTEST_APPLESS_MAIN(ChartScaleTest)
#include "tst_chartscale.moc"
