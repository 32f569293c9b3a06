#pragma once

#include "charts/chart.h"
#include "charts/stackedbins.h"
#include "reports/componentsummary.h"
#include "storage/tableresult.h"

#include <QDate>
#include <QLocale>

#include <memory>

// How much of each component went out in each day of a period, or each hour when the period is
// one day: the weight and the number of weighings, for the production chart beside the summary.
struct ProductionSummary {
    StackedBins weights;
    StackedBins counts;
};

// The period summary by component and its production chart, from the same sums.
struct PeriodSummary {
    ComponentSummary components;
    ProductionSummary production;
};

// Sums the weighings of the chosen components stored from `from` to `to` (both included; swapped
// when the wrong way round) by day or hour and component, in one grouped query over the filter
// index, on a read-only connection of its own (for a worker thread); the summary by component is
// those sums added up, the same as summarizeComponents() gives, without reading the period a
// second time.
TableResult<PeriodSummary> summarizePeriod(const QString& tableFile, QDate from, QDate to,
                                           const ComponentChoice& choice = {});

// The production chart: the weight over the number of weighings, bars stacked by component, each
// component with the same fill in both; the weight bars carry their count. Where a day would be a
// bar too thin to see (a year on screen or on paper), the days are summed by week or by month, and
// the titles say so.
std::shared_ptr<const Chart> productionChart(const ProductionSummary& production,
                                             const QLocale& locale);
