#include "shell/programpaths.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

// Relative to the executable's folder; set by the build from the install's layout.
constexpr QStringView InstalledMarker = u"" KDM_INSTALLED_MARKER;
constexpr QStringView InstalledGuide = u"" KDM_INSTALLED_GUIDE;
constexpr QStringView PortableGuide = u"guide/index.html";
constexpr QStringView InstalledLicences = u"" KDM_INSTALLED_LICENCES;
constexpr QStringView PortableLicences = u"licenses/README.txt";

// QFileInfo::isWritable() only reads the permission bits; a read-only mount or an ACL can still
// refuse. Creating a file is the test that matches what the program will do later.
bool folderAcceptsFiles(const QString& folder) {
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".kdm-write-probe-XXXXXX")));
    return probe.open();
}

} // namespace

QString installedMarkerFor(const QString& exePath) {
    return QDir::cleanPath(QFileInfo(exePath).absoluteDir().filePath(InstalledMarker.toString()));
}

ProgramPaths resolveProgramPaths(const QString& exePath, const QString& userDataFolder) {
    const QFileInfo exe(exePath);
    const QDir exeFolder = exe.absoluteDir();
    ProgramPaths paths;
    paths.installed = QFileInfo::exists(installedMarkerFor(exePath));

    QString folder = exe.absolutePath();
    const bool useDataFolder =
        !userDataFolder.isEmpty() && (paths.installed || !folderAcceptsFiles(folder));
    if (useDataFolder) {
        QDir().mkpath(userDataFolder);
        folder = QDir(userDataFolder).absolutePath();
    }
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');

    paths.programFile = exe.absoluteFilePath();
    paths.programFolder = folder;
    paths.IniFileName = folder + exe.completeBaseName() + QStringLiteral(".ini");
    paths.dbFolder = folder + QStringLiteral("db/");
    paths.dbFile = paths.dbFolder + QStringLiteral("weights_data.DB");
    if (paths.installed && useDataFolder)
        paths.logFile = folder + QStringLiteral("log.txt");
    paths.guideFile = QDir::cleanPath(
        exeFolder.filePath((paths.installed ? InstalledGuide : PortableGuide).toString()));
    paths.licencesFile = QDir::cleanPath(
        exeFolder.filePath((paths.installed ? InstalledLicences : PortableLicences).toString()));
    return paths;
}

ProgramPaths dataFolderPaths(const QString& exePath, const QString& dataFolder) {
    ProgramPaths paths = resolveProgramPaths(exePath, QString());
    QDir().mkpath(dataFolder);
    QString folder = QDir(dataFolder).absolutePath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    paths.programFolder = folder;
    paths.IniFileName = folder + QStringLiteral("kdm.ini");
    paths.dbFolder = folder + QStringLiteral("db/");
    paths.dbFile = paths.dbFolder + QStringLiteral("weights_data.DB");
    paths.logFile = folder + QStringLiteral("log.txt");
    return paths;
}

QString dataFolderArgument(const QStringList& arguments) {
    static const QString Option = QStringLiteral("--data");
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == Option && i + 1 < arguments.size())
            return arguments[i + 1];
        if (argument.startsWith(Option + QLatin1Char('=')))
            return argument.mid(Option.size() + 1);
    }
    return {};
}
