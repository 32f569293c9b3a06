#pragma once

#include <QString>
#include <QStringList>

// Where the program keeps its files.
// - Installed (the install put its marker, installedMarkerFor(), beside the executable's folder,
//   as `cmake --install` and the Debian package do): the configuration file, db/ and log.txt are
//   in the per-user data folder, whoever runs it (root too, who could write to the program's
//   folder), and the operator's guide is in the install's data folder.
// - Portable (a build folder, an unpacked folder): the configuration file and db/ sit beside the
//   executable, or in the per-user data folder when that folder is not writable; the event log
//   is "log.txt" in the current directory; the guide is guide/ beside the executable.
// The licences and notices of the parts of other authors: licenses/ beside the program on Windows
// (the package carries them), the package's copyright file when installed elsewhere.
struct ProgramPaths {
    QString programFile;   // the executable's absolute path
    QString programFolder; // folder holding the configuration file and db/, with a trailing '/'
    QString IniFileName;   // the executable's name with its extension replaced by ".ini"
    QString dbFolder;      // programFolder + "db/"
    QString dbFile;        // dbFolder + "weights_data.DB"
    QString logFile;       // the event log; empty: "log.txt" in the current directory
    QString guideFile;     // the operator's guide (index.html), where it would be
    QString licencesFile;  // the licences of what ships with the program, where they would be
    bool installed = false;
};

// exePath: full path of the executable. userDataFolder: the per-user data folder.
ProgramPaths resolveProgramPaths(const QString& exePath, const QString& userDataFolder);

// `--data DIR`: the configuration file kdm.ini, db/ and log.txt are in DIR, whatever the
// executable's name (the folder of a collector, for a window that attaches to it; the tests' and
// the service managers' seam). The guide and the licences are found as for the executable.
ProgramPaths dataFolderPaths(const QString& exePath, const QString& dataFolder);

// The folder named by "--data DIR" (or "--data=DIR") among the program's arguments (the
// program's name first); empty when none is named.
QString dataFolderArgument(const QStringList& arguments);

// The file whose presence makes the executable at exePath an installed program.
QString installedMarkerFor(const QString& exePath);
