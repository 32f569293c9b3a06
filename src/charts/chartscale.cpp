#include "charts/chartscale.h"

#include <algorithm>
#include <cmath>

namespace {

// The smallest of 1, 2, 5 and 10 times a power of ten that is at least `value`.
double roundStep(double value) {
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    const double fraction = value / power;
    const double nice = fraction <= 1.0   ? 1.0
                        : fraction <= 2.0 ? 2.0
                        : fraction <= 5.0 ? 5.0
                                          : 10.0;
    return nice * power;
}

bool usable(double value) {
    return std::isfinite(value);
}

} // namespace

QList<double> ChartScale::ticks() const {
    QList<double> values;
    const int count = static_cast<int>(std::llround((max - min) / step));
    const double unit = std::pow(10.0, -decimals());
    for (int i = 0; i <= count; ++i) {
        const double value = std::round((min + i * step) / unit) * unit;
        values.append(value == 0.0 ? 0.0 : value); // no "-0"
    }
    return values;
}

int ChartScale::decimals() const {
    return std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
}

QString ChartScale::label(double value, const QLocale& locale) const {
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return plain.toString(value, 'f', decimals());
}

double ChartScale::fraction(double value) const {
    return max > min ? (value - min) / (max - min) : 0.0;
}

ChartScale niceScale(double low, double high, int maxTicks) {
    if (!usable(low) && !usable(high))
        return {};
    if (!usable(low))
        low = high;
    if (!usable(high))
        high = low;
    if (low > high)
        std::swap(low, high);
    const double magnitude = std::max(std::abs(low), std::abs(high));
    // A single value, or values closer than a double can tell apart at their size: room around.
    if (high - low <= magnitude * 1e-9) {
        const double pad = magnitude > 0 ? magnitude * 0.1 : 1.0;
        low -= pad;
        high += pad;
        if (magnitude == 0.0)
            low = 0.0; // all zero: the axis starts at zero
    }
    // Values near the largest double: an axis that cannot grow further.
    if (!std::isfinite(high - low))
        return {low, high, (high / 2 - low / 2) / 2.5};
    const int intervals = std::max(1, maxTicks - 1);
    const double step = roundStep((high - low) / intervals);
    ChartScale scale;
    scale.step = step;
    scale.min = std::floor(low / step) * step;
    scale.max = std::ceil(high / step) * step;
    if (scale.max <= scale.min)
        scale.max = scale.min + step;
    return scale;
}

ChartScale niceScaleFromZero(double low, double high, int maxTicks) {
    if (!usable(low))
        low = 0.0;
    if (!usable(high))
        high = 0.0;
    return niceScale(std::min({0.0, low, high}), std::max({0.0, low, high}), maxTicks);
}
