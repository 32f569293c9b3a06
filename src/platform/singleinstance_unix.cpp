#include "platform/singleinstance.h"

#include <QDir>
#include <QLockFile>

struct SingleInstanceGuard::Hold {
    explicit Hold(const QString& fileName)
        : lock(fileName) {}

    QLockFile lock;
};

SingleInstanceGuard::SingleInstanceGuard(const QString& folder)
    : m_hold(std::make_unique<Hold>(QDir(folder).filePath(QStringLiteral("KDM_mutex")))) {
    // An instance runs for months: the lock must never count as stale by its age, only when
    // the process that holds it is gone.
    m_hold->lock.setStaleLockTime(0);
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::acquire() {
    m_owned = m_owned || m_hold->lock.tryLock(0);
    return m_owned;
}
