#include "charts/stackedbins.h"

#include <algorithm>
#include <numeric>

namespace {

const QString DayFormat = QStringLiteral("dd.MM.yyyy");

} // namespace

StackedBins::StackedBins(QDate from, QDate to)
    : m_from(std::min(from, to))
    , m_to(std::max(from, to))
    , m_size(from == to ? BinSize::Hour : BinSize::Day) {}

int StackedBins::binCount() const {
    if (!m_from.isValid() || !m_to.isValid())
        return 0;
    switch (m_size) {
    case BinSize::Hour:
        return 24;
    case BinSize::Day:
        return static_cast<int>(m_from.daysTo(m_to)) + 1;
    case BinSize::Week:
    case BinSize::Month:
        break;
    }
    return static_cast<int>(m_starts.size());
}

QDateTime StackedBins::binStart(int bin) const {
    if (m_size == BinSize::Hour)
        return QDateTime(m_from, QTime(bin, 0));
    if (m_size == BinSize::Day)
        return m_from.addDays(bin).startOfDay();
    return m_starts.value(bin).startOfDay();
}

QString StackedBins::binTitle(int bin) const {
    if (m_size == BinSize::Day)
        return m_from.addDays(bin).toString(DayFormat);
    if (m_size == BinSize::Week || m_size == BinSize::Month) {
        const QDate first = m_starts.value(bin);
        const QDate last = bin + 1 < m_starts.size() ? m_starts.at(bin + 1).addDays(-1) : m_to;
        if (m_size == BinSize::Month && first.day() == 1 && last.day() == last.daysInMonth())
            return first.toString(QStringLiteral("MM.yyyy"));
        if (first == last)
            return first.toString(DayFormat);
        return first.toString(DayFormat) + u'\u2013' + last.toString(DayFormat);
    }
    return QStringLiteral("%1 %2:00-%3:00")
        .arg(m_from.toString(QStringLiteral("dd.MM.yyyy")))
        .arg(bin, 2, 10, QLatin1Char('0'))
        .arg(bin + 1, 2, 10, QLatin1Char('0'));
}

int StackedBins::binOfDay(QDate day) const {
    if (m_size == BinSize::Hour || !day.isValid() || day < m_from || day > m_to)
        return -1;
    if (m_size == BinSize::Day)
        return static_cast<int>(m_from.daysTo(day));
    const auto after = std::upper_bound(m_starts.cbegin(), m_starts.cend(), day);
    return static_cast<int>(after - m_starts.cbegin()) - 1;
}

int StackedBins::binOfHour(int hour) const {
    return m_size == BinSize::Hour && hour >= 0 && hour < 24 ? hour : -1;
}

void StackedBins::add(int bin, int series, double value) {
    if (bin < 0 || bin >= binCount())
        return;
    QList<double>& values = m_values[series];
    if (values.isEmpty())
        values.resize(binCount(), 0.0);
    values[bin] += value;
}

StackedBins StackedBins::grouped(BinSize size) const {
    if (m_size != BinSize::Day || (size != BinSize::Week && size != BinSize::Month))
        return *this;
    StackedBins result;
    result.m_from = m_from;
    result.m_to = m_to;
    result.m_size = size;
    for (QDate day = m_from; day.isValid() && day <= m_to;) {
        result.m_starts.append(day);
        day = size == BinSize::Week ? day.addDays(8 - day.dayOfWeek())
                                    : QDate(day.year(), day.month(), 1).addMonths(1);
    }
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        for (int bin = 0; bin < it->size(); ++bin)
            result.add(result.binOfDay(m_from.addDays(bin)), it.key(), it->at(bin));
    }
    return result;
}

double StackedBins::value(int bin, int series) const {
    const auto found = m_values.constFind(series);
    return found == m_values.constEnd() ? 0.0 : found->value(bin, 0.0);
}

double StackedBins::binTotal(int bin) const {
    double sum = 0.0;
    for (const QList<double>& values : m_values)
        sum += values.value(bin, 0.0);
    return sum;
}

double StackedBins::seriesTotal(int series) const {
    const QList<double> values = m_values.value(series);
    return std::accumulate(values.cbegin(), values.cend(), 0.0);
}

double StackedBins::total() const {
    double sum = 0.0;
    for (const QList<double>& values : m_values)
        sum += std::accumulate(values.cbegin(), values.cend(), 0.0);
    return sum;
}

QList<StackPiece> StackedBins::stack(int bin) const {
    QList<double> values;
    for (const QList<double>& perBin : m_values)
        values.append(perBin.value(bin, 0.0));
    return stackValues(values);
}

QList<StackPiece> stackValues(const QList<double>& values) {
    QList<StackPiece> pieces;
    double up = 0.0;
    double down = 0.0;
    for (const double value : values) {
        if (value >= 0) {
            pieces.append({up, up + value});
            up += value;
        } else {
            pieces.append({down, down + value});
            down += value;
        }
    }
    return pieces;
}
