#pragma once

#include <QList>
#include <QLocale>
#include <QString>

// A value axis with round numbers: from `min` to `max` in steps of `step` (1, 2 or 5 times a power
// of ten), covering the values it was made for. Never empty, never a step of zero, whatever the
// values (all zero, one value, NaN, a range too small for a double).
struct ChartScale {
    double min = 0.0;
    double max = 1.0;
    double step = 0.2;

    // The tick values from min to max, each rounded to the step's decimals.
    QList<double> ticks() const;
    // The decimals a tick label needs for this step.
    int decimals() const;
    // A tick value as its label, in the locale's digits and decimal separator.
    QString label(double value, const QLocale& locale) const;
    // Where a value lies between min (0) and max (1).
    double fraction(double value) const;
};

// A scale over low..high (swapped when the wrong way round) with at most about maxTicks ticks.
// A single value gets room around it; values that are not finite are left out.
ChartScale niceScale(double low, double high, int maxTicks = 6);
// The same, with zero always inside: bars stand on zero.
ChartScale niceScaleFromZero(double low, double high, int maxTicks = 6);
