#include "collector/collectorlock.h"

#include <QDir>

CollectorLock::CollectorLock(const QString& dataFolder)
    : m_fileName(QDir(dataFolder).filePath(QStringLiteral("kdm-collector.lock")))
    , m_lock(std::make_unique<QLockFile>(m_fileName)) {
    // Only a dead holder makes the lock stale, never its age: a collector runs for months.
    m_lock->setStaleLockTime(0);
}

bool CollectorLock::acquire() {
    if (!m_held)
        m_held = m_lock->tryLock(0);
    return m_held;
}
