#pragma once

#include "shell/programpaths.h"

#include <QString>
#include <QStringList>

// Where a window finds the collectors of this computer: one folder per line under
// "/var/lib/kdm" (Linux) or "%ProgramData%\KDM" (Windows), or the folder the environment
// variable KDM_COLLECTORS_DIR names (tests, other layouts).
QString collectorsRoot();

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
};

// `kdm --data DIR` attaches to DIR's collector when it runs, else collects from DIR itself; a
// window without --data attaches to the collector of its own folder, else to the first running
// collector under `root`, else collects by itself as it always did.
WindowStart chooseWindowStart(const QString& exePath, const QString& userDataFolder,
                              const QString& dataFolder, const QString& root);
