#include "shell/singleinstance.h"

#include <QDir>

#ifdef Q_OS_WIN

#include <windows.h>

SingleInstanceGuard::SingleInstanceGuard(const QString& folder) {
    Q_UNUSED(folder);
}

SingleInstanceGuard::~SingleInstanceGuard() {
    if (m_mutex)
        CloseHandle(m_mutex);
}

bool SingleInstanceGuard::acquire() {
    if (m_owned)
        return true;
    // The mutex exists as long as one process holds a handle to it: the first one to make it
    // is the running instance.
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, L"KDM_mutex");
    if (!mutex)
        return false;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    m_mutex = mutex;
    m_owned = true;
    return true;
}

#else

SingleInstanceGuard::SingleInstanceGuard(const QString& folder)
    : m_lock(QDir(folder).filePath(QStringLiteral("KDM_mutex"))) {
    // An instance runs for months: the lock must never count as stale by its age, only when
    // the process that holds it is gone.
    m_lock.setStaleLockTime(0);
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::acquire() {
    m_owned = m_owned || m_lock.tryLock(0);
    return m_owned;
}

#endif
