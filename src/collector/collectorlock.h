#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

// One collector per data folder: whoever collects from the folder's line (the collector, or a
// window collecting by itself) holds the lock file "kdm-collector.lock" there. The system frees it
// with the process, so a killed collector never blocks the next one.
class CollectorLock {
public:
    explicit CollectorLock(const QString& dataFolder);
    // True when this process now holds the lock; false when another process does (or the folder
    // refuses the file).
    bool acquire();
    bool isHeld() const { return m_held; }
    QString fileName() const { return m_fileName; }

private:
    QString m_fileName;
    std::unique_ptr<QLockFile> m_lock;
    bool m_held = false;
};
