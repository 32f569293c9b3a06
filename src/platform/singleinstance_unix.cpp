#include "platform/singleinstance.h"

#include "platform/filelock.h"

#include <QDir>

struct SingleInstanceGuard::Hold {
    explicit Hold(const QString& fileName)
        : lock(fileName) {}

    FileLock lock;
};

SingleInstanceGuard::SingleInstanceGuard(const QString& folder)
    : m_hold(std::make_unique<Hold>(QDir(folder).filePath(QStringLiteral("KDM_mutex")))) {}

SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::acquire() {
    if (m_owned)
        return true;
    // Held by the open file, never by the pid a file names: a file left by a crash, a power cut
    // or another user's instance blocks only while that instance runs. A guard that cannot be
    // made at all (the temporary folder refuses it) keeps nobody out.
    const FileLock::Outcome outcome = m_hold->lock.tryLock();
    m_owned = outcome == FileLock::Outcome::Taken;
    return outcome != FileLock::Outcome::HeldElsewhere;
}
