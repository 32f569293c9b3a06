#pragma once

#include "platform/filelock.h"

#include <QString>

// One collector per data folder: whoever collects from the folder's line (the collector, or a
// window collecting by itself) holds the lock of the file "kdm-collector.lock" there. The lock
// is the open file's (FileLock): the system lets go of it with the process, and nothing a file
// holds (an empty file, a pid, another user's file) keeps anyone out.
class CollectorLock {
public:
    explicit CollectorLock(const QString& dataFolder);

    static QString fileNameIn(const QString& dataFolder);

    // Taken, held by another process, or failed (the folder refuses the file: error() says why).
    FileLock::Outcome acquire() { return m_lock.tryLock(); }
    bool isHeld() const { return m_lock.isHeld(); }
    QString error() const { return m_lock.error(); }
    QString fileName() const { return m_lock.fileName(); }

private:
    FileLock m_lock;
};
