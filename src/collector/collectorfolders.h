#pragma once

#include "shell/programpaths.h"

#include <QString>
#include <QStringList>

// Where a window finds the collectors of this computer: one folder per line under
// "/var/lib/kdm" (Linux) or "%ProgramData%\KDM" (Windows), or the folder the environment
// variable KDM_COLLECTORS_DIR names (tests, other layouts).
QString collectorsRoot();

// `folder` belongs to a collector service: it lies directly under the collectors' root `root`
// (the folder of a kdm-collector@ instance, of a Windows service's line). A window never collects
// from such a folder itself, not even while its collector is down: it attaches and waits.
bool isServiceFolder(const QString& folder, const QString& root);

// A collector runs for `folder`: its lock is held by another process (or cannot be tried, and
// its socket is there).
bool collectorRunsFor(const QString& folder);

// The folders under `root` whose collector runs, in the order of their names.
QStringList runningCollectors(const QString& root);

// How a window starts: attached to the collector of `paths`' folder, or collecting by itself
// with `paths`.
struct WindowStart {
    ProgramPaths paths;
    bool attach = false;
    // The folder is a service's (isServiceFolder): attached even while its collector is down.
    bool serviceFolder = false;
};

// `kdm --data DIR` attaches to DIR's collector when it runs or when DIR is a service's folder,
// else collects from DIR itself. A window without --data attaches to the collector of its own
// folder, else to the first running collector under `root`, else to the first one there between
// two runs (killed or crashed, to be started again by its service manager), else collects by
// itself as it always did.
WindowStart chooseWindowStart(const QString& exePath, const QString& userDataFolder,
                              const QString& dataFolder, const QString& root);
