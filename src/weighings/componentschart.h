#pragma once

#include "charts/barchart.h"
#include "weighings/componentsclipboard.h"

#include <QList>
#include <QLocale>

// The component totals list as bars: each component's sum as its bar, its count of weighings over
// it, said so beside the value axis's title; the rows the list shows as old are drawn grey and said
// to be old at the cursor.
BarChartData componentTotalsChart(const QList<ComponentsListRow>& rows, const QList<bool>& old,
                                  const QLocale& locale);

// The number a sum cell of the list shows (the terminal's weight text: the system's decimal
// separator, maybe an exponent "1,5E+07"); NaN for "NAN", an empty cell or anything else.
double componentSumValue(const QString& text, const QLocale& locale);
