#include "platform/singleinstance.h"

#include <windows.h>

struct SingleInstanceGuard::Hold {
    ~Hold() {
        if (mutex)
            CloseHandle(mutex);
    }

    HANDLE mutex = nullptr;
};

SingleInstanceGuard::SingleInstanceGuard(const QString& folder)
    : m_hold(std::make_unique<Hold>()) {
    Q_UNUSED(folder);
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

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
    m_hold->mutex = mutex;
    m_owned = true;
    return true;
}
