#pragma once

#include <QString>

#include <memory>

// The single-instance guard "KDM_mutex": on Windows the named mutex of that name, elsewhere a
// FileLock on the file of that name in `folder` (the temporary folder). The system frees either
// when the process dies, so a crashed instance never blocks the next start, whatever it left.
class SingleInstanceGuard {
public:
    explicit SingleInstanceGuard(const QString& folder);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // False when another running instance holds the guard; else true, and owns() says whether this
    // process holds it now (off Windows a guard the system cannot make refuses nobody).
    bool acquire();
    bool owns() const { return m_owned; }

private:
    // What the system holds for the guard: the mutex's handle, or the lock file.
    struct Hold;
    std::unique_ptr<Hold> m_hold;
    bool m_owned = false;
};
