// Where the program keeps its files: beside itself when run from a build or an unpacked folder,
// in the per-user data folder when installed, even though (run as root) it could write its own.
#include "shell/programpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class ProgramPathsTest : public QObject {
    Q_OBJECT

private slots:
    void filesLiveWhereTheInstallSays_data();
    void filesLiveWhereTheInstallSays();
};

void ProgramPathsTest::filesLiveWhereTheInstallSays_data() {
    QTest::addColumn<QString>("exe");    // relative to the temporary folder
    QTest::addColumn<bool>("installed"); // the install's marker is there
    QTest::newRow("build folder") << QStringLiteral("build/kdm") << false;
    QTest::newRow("installed under a prefix") << QStringLiteral("usr/bin/kdm") << true;
}

void ProgramPathsTest::filesLiveWhereTheInstallSays() {
    QFETCH(QString, exe);
    QFETCH(bool, installed);
    QTemporaryDir dir;
    const QString exePath = dir.filePath(exe);
    const QString exeFolder = QFileInfo(exePath).path() + u'/';
    const QString dataFolder = dir.filePath(QStringLiteral("home/.local/share/KDM"));
    QVERIFY(QDir().mkpath(exeFolder));
    const QString marker = installedMarkerFor(exePath);
    if (installed) {
        QVERIFY(marker.startsWith(dir.path() + QStringLiteral("/usr/")));
        QVERIFY(QDir().mkpath(QFileInfo(marker).path()));
        QFile file(marker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    const ProgramPaths paths = resolveProgramPaths(exePath, dataFolder);
    QCOMPARE(paths.installed, installed);
    const QString folder = installed ? dataFolder + u'/' : exeFolder;
    QCOMPARE(paths.programFolder, folder);
    QCOMPARE(paths.IniFileName, folder + QStringLiteral("kdm.ini"));
    QCOMPARE(paths.dbFile, folder + QStringLiteral("db/weights_data.DB"));
    QCOMPARE(paths.logFile, installed ? folder + QStringLiteral("log.txt") : QString());
    QCOMPARE(QFileInfo::exists(dataFolder), installed);
    // The guide: in the install's data folder beside the marker, else guide/ beside the program.
    QCOMPARE(paths.guideFile, installed
                                  ? QFileInfo(marker).path() + QStringLiteral("/guide/index.html")
                                  : exeFolder + QStringLiteral("guide/index.html"));
    // The licences: licenses/ beside the program (portable, or installed on Windows where the
    // install's marker is beside it too), else the package's copyright file.
    const bool besideTheProgram = !installed || QFileInfo(marker).path() + u'/' == exeFolder;
    QCOMPARE(paths.licencesFile, besideTheProgram
                                     ? exeFolder + QStringLiteral("licenses/README.txt")
                                     : QDir::cleanPath(QFileInfo(marker).path() +
                                                       QStringLiteral("/../doc/kdm/copyright")));
}

QTEST_GUILESS_MAIN(ProgramPathsTest)
#include "tst_programpaths.moc"
