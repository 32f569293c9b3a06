/*
 * Puts the data folder's lock file path into the FileLock this object holds.
 */
#include "collector/collectorlock.h"

#include <QDir>

CollectorLock::CollectorLock(const QString& dataFolder)
    : m_lock(fileNameIn(dataFolder)) {}

QString CollectorLock::fileNameIn(const QString& dataFolder) {
    return QDir(dataFolder).filePath(QStringLiteral("kdm-collector.lock"));
}
