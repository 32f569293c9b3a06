#include "collector/collectorfolders.h"

#include "collector/collectorlock.h"
#include "platform/collectorplaces.h"
#include "platform/localsocket.h"

#include <QDir>
#include <QFileInfo>

QString collectorsRoot() {
    if (const QString given = qEnvironmentVariable("KDM_COLLECTORS_DIR"); !given.isEmpty())
        return given;
    return collectorsRootFolder();
}

bool isServiceFolder(const QString& folder, const QString& root) {
    if (folder.isEmpty() || root.isEmpty())
        return false;
    const QFileInfo parent(QFileInfo(QDir::cleanPath(QDir(folder).absolutePath())).absolutePath());
    const QFileInfo rootFolder(QDir::cleanPath(QDir(root).absolutePath()));
    // The same folder however it is written (case on Windows, links, ".."); two folders that are
    // not there would compare equal.
    return parent.isDir() && rootFolder.isDir() && parent == rootFolder;
}

bool collectorRunsFor(const QString& folder) {
    if (!QFileInfo(folder).isDir())
        return false;
    if (FileLock::probe(CollectorLock::fileNameIn(folder)) == FileLock::Probe::Free)
        return false;
    // Held, or in a folder of the service's user that this user may not read. A window that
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

namespace {

// The first folder under `root` whose collector is between two runs: its channel is still there
// though nobody holds the folder (Linux: the socket file of a collector that did not close, killed
// or crashed, which its service manager starts again); empty when there is none.
QString awaitedCollector(const QString& root) {
    const QDir dir(root);
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString folder = dir.filePath(name);
        if (localChannelExists(localChannelAddress(folder)))
            return folder;
    }
    return {};
}

} // namespace

WindowStart chooseWindowStart(const QString& exePath, const QString& userDataFolder,
                              const QString& dataFolder, const QString& root) {
    const auto attachTo = [&](const QString& folder) {
        return WindowStart{dataFolderPaths(exePath, folder), true, isServiceFolder(folder, root)};
    };
    if (!dataFolder.isEmpty()) {
        const ProgramPaths paths = dataFolderPaths(exePath, dataFolder);
        if (isServiceFolder(paths.programFolder, root) || collectorRunsFor(paths.programFolder))
            return attachTo(paths.programFolder);
        return {paths, false, false};
    }
    const ProgramPaths own = resolveProgramPaths(exePath, userDataFolder);
    if (isServiceFolder(own.programFolder, root) || collectorRunsFor(own.programFolder))
        return attachTo(own.programFolder);
    if (const QStringList running = runningCollectors(root); !running.isEmpty())
        return attachTo(running.first());
    if (const QString awaited = awaitedCollector(root); !awaited.isEmpty())
        return attachTo(awaited);
    return {own, false, false};
}
