#pragma once

#include <QString>

#include <memory>

// The single-instance guard "KDM_mutex": on Windows the named mutex of that name, elsewhere a lock
// file of that name in `folder` (the temporary folder). The system frees either when the process
// dies, so a crashed instance never blocks the next start.
class SingleInstanceGuard {
public:
    explicit SingleInstanceGuard(const QString& folder);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when this process now owns the guard; false when another running instance holds it.
    bool acquire();
    bool owns() const { return m_owned; }

private:
    // What the system holds for the guard: the mutex's handle, or the lock file.
    struct Hold;
    std::unique_ptr<Hold> m_hold;
    bool m_owned = false;
};
