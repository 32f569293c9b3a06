#pragma once

#include "storage/tableresult.h"

#include <QString>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>

// Readings of the central database shared by every request that asks for the same within
// `fresh`: fifty managers' browsers on one year's page cost the database one reading a second,
// not fifty, and leave it to the stations' forwarding. A request that asks while the reading is
// being made waits for it instead of making another. A failed reading is not kept: the next
// request tries again. At most `capacity` readings are kept; the oldest go first.
template <typename Value> class SharedReadings {
public:
    using Result = TableResult<Value>;
    using Clock = std::chrono::steady_clock;

    explicit SharedReadings(std::chrono::milliseconds fresh, size_t capacity = 64)
        : m_fresh(fresh)
        , m_capacity(capacity) {}

    Result get(const QString& key, const std::function<Result()>& read) {
        std::shared_future<Result> shared;
        std::promise<Result> promise;
        Clock::time_point began;
        {
            std::lock_guard lock(m_mutex);
            began = Clock::now();
            const auto found = m_readings.find(key);
            if (found != m_readings.end() && began - found->second.began < m_fresh) {
                shared = found->second.result;
            } else {
                forgetOld(began);
                m_readings[key] = Reading{began, promise.get_future().share()};
            }
        }
        if (shared.valid())
            return shared.get();
        Result result = read();
        promise.set_value(result);
        if (!result.ok()) {
            std::lock_guard lock(m_mutex);
            if (const auto found = m_readings.find(key);
                found != m_readings.end() && found->second.began == began)
                m_readings.erase(found);
        }
        return result;
    }

private:
    struct Reading {
        Clock::time_point began;
        std::shared_future<Result> result;
    };

    void forgetOld(Clock::time_point now) {
        for (auto it = m_readings.begin(); it != m_readings.end();)
            it = now - it->second.began >= m_fresh ? m_readings.erase(it) : std::next(it);
        while (m_readings.size() >= m_capacity) {
            auto oldest = m_readings.begin();
            for (auto it = m_readings.begin(); it != m_readings.end(); ++it)
                if (it->second.began < oldest->second.began)
                    oldest = it;
            m_readings.erase(oldest);
        }
    }

    const std::chrono::milliseconds m_fresh;
    const size_t m_capacity;
    std::mutex m_mutex;
    std::map<QString, Reading> m_readings;
};
