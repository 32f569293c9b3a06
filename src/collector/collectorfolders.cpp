#include "collector/collectorfolders.h"

#include "collector/collectorlock.h"
#include "platform/collectorplaces.h"
#include "platform/localsocket.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

QString collectorsRoot() {
    if (const QString given = qEnvironmentVariable("KDM_COLLECTORS_DIR"); !given.isEmpty())
        return given;
    return collectorsRootFolder();
}

bool collectorRunsFor(const QString& folder) {
    if (!QFileInfo(folder).isDir())
        return false;
    QLockFile lock(CollectorLock(folder).fileName());
    lock.setStaleLockTime(0);
    if (lock.tryLock(0)) {
        lock.unlock();
        return false;
    }
    // Held, or in a folder of the service's user that this user may not write to. A window that
    // collects by itself holds the lock too, but opens no socket.
    return localChannelExists(localChannelAddress(folder));
}

QStringList runningCollectors(const QString& root) {
    QStringList running;
    const QDir dir(root);
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString folder = dir.filePath(name);
        if (collectorRunsFor(folder))
            running.append(folder);
    }
    return running;
}

WindowStart chooseWindowStart(const QString& exePath, const QString& userDataFolder,
                              const QString& dataFolder, const QString& root) {
    if (!dataFolder.isEmpty()) {
        const ProgramPaths paths = dataFolderPaths(exePath, dataFolder);
        return {paths, collectorRunsFor(paths.programFolder)};
    }
    const ProgramPaths own = resolveProgramPaths(exePath, userDataFolder);
    if (collectorRunsFor(own.programFolder))
        return {dataFolderPaths(exePath, own.programFolder), true};
    const QStringList running = runningCollectors(root);
    if (!running.isEmpty())
        return {dataFolderPaths(exePath, running.first()), true};
    return {own, false};
}
