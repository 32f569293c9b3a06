#pragma once

#include <QtGlobal>

// A token bucket: up to `capacity` actions at once, then `perSecond` a second for as long as it
// goes on. Time is given in milliseconds of a clock that only runs forward.
class TokenBucket {
public:
    TokenBucket(int capacity, int perSecond, qint64 nowMs);

    // Takes one token for an action now: false when the bucket is empty.
    bool take(qint64 nowMs);

private:
    qint64 m_capacity;  // in thousandths of a token
    qint64 m_perSecond; // thousandths of a token a millisecond, that is tokens a second
    qint64 m_level;
    qint64 m_lastMs;
};
