// The lock held by an open file where the system refuses something: a lock file of another user
// (0644, as an operator's window leaves it in a service's folder) is locked all the same; a folder
// that refuses the file, a read-only file system and a full disk are told as what they are, never
// as a lock held by someone. Run as root, the other user is "nobody" (through setpriv) and the
// file systems are tmpfs mounts of the test's own mount namespace; as a user, the cases that
// need root are skipped.
#include "lockholder.h"

#include "platform/filelock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Place {
    OthersFile,            // a file of another user, 0644
    ReadOnlyFolder,        // no file, and a folder this user may not write
    ReadOnlySystem,        // no file, on a file system mounted read-only
    ReadOnlySystemHasFile, // the file there, on a file system mounted read-only
    FullDisk,              // no file, and not one more file fits
};

constexpr uid_t Nobody = 65534;

} // namespace

Q_DECLARE_METATYPE(Place)

class FileLockUnixTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refusals_toldAsWhatTheyAre_data();
    void refusals_toldAsWhatTheyAre();

private:
    bool mountTmpfs(const QString& at, const QByteArray& options);

    bool m_root = false;
    bool m_ownMounts = false;
};

void FileLockUnixTest::initTestCase() {
    m_root = ::geteuid() == 0;
    // Mounts of the test's own, gone with it: a namespace whose mounts nobody else sees.
    m_ownMounts = m_root && ::unshare(CLONE_NEWNS) == 0 &&
                  ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool FileLockUnixTest::mountTmpfs(const QString& at, const QByteArray& options) {
    return ::mount("kdm-test", QFile::encodeName(at).constData(), "tmpfs", 0,
                   options.constData()) == 0;
}

void FileLockUnixTest::refusals_toldAsWhatTheyAre_data() {
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("outcome"); // as lockholder prints it
    QTest::newRow("another user's file, 0644") << Place::OthersFile << QStringLiteral("taken");
    QTest::newRow("a folder this user may not write")
        << Place::ReadOnlyFolder << QStringLiteral("failed: cannot create %1: Permission denied");
    QTest::newRow("a read-only file system")
        << Place::ReadOnlySystem
        << QStringLiteral("failed: cannot create %1: Read-only file system");
    QTest::newRow("a read-only file system that has the file")
        << Place::ReadOnlySystemHasFile << QStringLiteral("taken");
    QTest::newRow("a full disk") << Place::FullDisk
                                 << QStringLiteral(
                                        "failed: cannot create %1: No space left on device");
}

void FileLockUnixTest::refusals_toldAsWhatTheyAre() {
    QFETCH(Place, place);
    QFETCH(QString, outcome);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // Reachable by the other user.
    QVERIFY(QFile::setPermissions(temporary.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ReadOther |
                                                        QFile::ExeOther));
    const QString folder = temporary.filePath(QStringLiteral("line1"));
    QVERIFY(QDir().mkpath(folder));
    const QString name = folder + QStringLiteral("/kdm-collector.lock");
    const auto makeFile = [&] {
        QFile file(name);
        return file.open(QIODevice::WriteOnly) && file.write("4711\n") > 0;
    };
    // Who tries: root's permissions would let it past a refusal that a user meets.
    bool asNobody = false;
    switch (place) {
    case Place::OthersFile:
        QVERIFY(makeFile());
        QVERIFY(QFile::setPermissions(name, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther));
        if (!m_root) // a user's own file it may not write stands for another's
            QVERIFY(QFile::setPermissions(name, QFile::ReadOwner | QFile::ReadOther));
        asNobody = m_root;
        break;
    case Place::ReadOnlyFolder:
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner |
                                                  QFile::ReadOther | QFile::ExeOther));
        asNobody = m_root;
        break;
    case Place::ReadOnlySystem:
    case Place::ReadOnlySystemHasFile:
        if (!m_ownMounts)
            QSKIP("mounts need root");
        QVERIFY(mountTmpfs(folder, "size=64k"));
        if (place == Place::ReadOnlySystemHasFile)
            QVERIFY(makeFile());
        QVERIFY(::mount("kdm-test", QFile::encodeName(folder).constData(), nullptr,
                        MS_REMOUNT | MS_RDONLY, nullptr) == 0);
        break;
    case Place::FullDisk:
        if (!m_ownMounts)
            QSKIP("mounts need root");
        // Two inodes: the root folder and one file, which the disk then is full of.
        QVERIFY(mountTmpfs(folder, "size=64k,nr_inodes=2"));
        QFile filler(folder + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        break;
    }

    QString told;
    if (asNobody) {
        QProcess other;
        told = lockholder::start(
            other, name, false,
            {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(Nobody),
             QStringLiteral("--regid=%1").arg(Nobody), QStringLiteral("--clear-groups")});
        other.waitForFinished(10'000);
    } else {
        FileLock lock(name);
        told = lockholder::outcomeText(lock.tryLock(), lock);
    }
    if (place == Place::ReadOnlySystem || place == Place::ReadOnlySystemHasFile ||
        place == Place::FullDisk)
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    QCOMPARE(told, outcome.contains(QLatin1String("%1")) ? outcome.arg(name) : outcome);
    // No folder that refused the file shows a lock as held: a probe finds nothing to hold.
    if (!outcome.startsWith(QLatin1String("taken")))
        QCOMPARE(FileLock::probe(name), FileLock::Probe::Free);
}

int main(int argc, char* argv[]) {
    if (const int helper = lockholder::runIfAsked(argc, argv); helper >= 0)
        return helper;
    QCoreApplication app(argc, argv);
    FileLockUnixTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_filelock_unix.moc"
