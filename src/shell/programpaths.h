#pragma once

#include <QString>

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

// The file whose presence makes the executable at exePath an installed program.
QString installedMarkerFor(const QString& exePath);
