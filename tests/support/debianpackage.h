#pragma once

// The Debian package of this build for the tests that install it (on this machine, or inside a
// systemd box): made with CPack from the build's own CPack configuration, as scripts/package
// makes it, and a copy of it under another version for an upgrade. Also the one way these tests
// run a command and keep what it said.

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

struct CommandRun {
    int exitCode = -1;
    QString output; // stdout and stderr
    bool ok() const { return exitCode == 0; }
};

inline CommandRun runCommand(const QString& program, const QStringList& args,
                             int timeoutMs = 300000, const QString& workDir = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(program, args);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("%1 did not finish in time").arg(program)};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

// What apt-get is told whenever a test installs or removes the package: no questions, and wait
// for another apt instead of failing.
inline QStringList aptOptions() {
    return {QStringLiteral("-y"), QStringLiteral("-q"), QStringLiteral("-o"),
            QStringLiteral("DPkg::Lock::Timeout=120")};
}

struct BuiltPackage {
    QString deb;   // the .deb file; empty when it was not made
    QString error; // why not, with the tool's output
};

// kdm_<version>_<arch>.deb made by CPack from the build in `binaryDir`, in `outDir`.
inline BuiltPackage buildDebianPackage(const QString& binaryDir, const QString& outDir) {
    const CommandRun cpack = runCommand(
        QStringLiteral("cpack"),
        {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
         binaryDir + QStringLiteral("/CPackConfig.cmake"), QStringLiteral("-B"), outDir});
    if (!cpack.ok())
        return {{}, QStringLiteral("cpack failed:\n") + cpack.output};
    const QStringList debs =
        QDir(outDir).entryList({QStringLiteral("kdm_*.deb")}, QDir::Files, QDir::Name);
    if (debs.size() != 1)
        return {{}, QStringLiteral("cpack made %1 packages in %2").arg(debs.size()).arg(outDir)};
    return {QDir(outDir).filePath(debs.first()), {}};
}

// The same package under `version` (the project's version stays as it is): unpacked, its control
// file's Version changed, packed again into `outDir`.
inline BuiltPackage repackWithVersion(const QString& deb, const QString& version,
                                      const QString& outDir) {
    const QString tree = QDir(outDir).filePath(QStringLiteral("repack-tree"));
    QDir(tree).removeRecursively();
    QDir().mkpath(outDir);
    if (const CommandRun unpack =
            runCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-R"), deb, tree});
        !unpack.ok())
        return {{}, QStringLiteral("dpkg-deb -R failed:\n") + unpack.output};
    if (const CommandRun edit = runCommand(
            QStringLiteral("sed"),
            {QStringLiteral("-i"), QStringLiteral("s/^Version: .*/Version: %1/").arg(version),
             tree + QStringLiteral("/DEBIAN/control")});
        !edit.ok())
        return {{}, QStringLiteral("the control file was not changed:\n") + edit.output};
    const QString out = QDir(outDir).filePath(
        QStringLiteral("kdm_%1_repacked.deb").arg(QString(version).replace(u':', u'_')));
    const CommandRun pack =
        runCommand(QStringLiteral("dpkg-deb"),
                   {QStringLiteral("--root-owner-group"), QStringLiteral("-b"), tree, out});
    QDir(tree).removeRecursively();
    if (!pack.ok())
        return {{}, QStringLiteral("dpkg-deb -b failed:\n") + pack.output};
    return {out, {}};
}
