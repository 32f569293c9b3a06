#pragma once

#include <QString>

#ifndef Q_OS_WIN
#include <QLockFile>
#endif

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
#ifdef Q_OS_WIN
    void* m_mutex = nullptr;
#else
    QLockFile m_lock;
#endif
    bool m_owned = false;
};
