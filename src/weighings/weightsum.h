#pragma once

#include <QtGlobal>

// Sum of the weights of some weighings, in fixed point with four decimals. A sum beyond the range
// of that fixed point (possible only with absurd weights) has fits false and the floating sum in
// total instead.
struct WeightSum {
    qint64 tenThousandths = 0;
    bool fits = true;
    double total = 0.0;
};

// Ten-thousandths held by a qint64: a single weight at or beyond this cannot be summed exactly.
inline constexpr double WeightSumFixedPointLimit = 9.2e14;
