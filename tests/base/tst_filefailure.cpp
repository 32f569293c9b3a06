// Why a file operation failed, in Russian: the reason the file system's state points to, and the
// state read from real folders after real failures.
#include "support/immutablefiles.h"

#include "base/filefailure.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace FileFailure;

Q_DECLARE_METATYPE(FileFailure::Facts)
Q_DECLARE_METATYPE(FileFailure::Operation)

class FileFailureTest : public QObject {
    Q_OBJECT

private slots:
    void reason_mostTellingFactFirst_data();
    void reason_mostTellingFactFirst();
    void realFailures_probedAndTold_data();
    void realFailures_probedAndTold();
    void folderNotWritable_noPermission();

private:
    QTemporaryDir m_dir;
};

void FileFailureTest::reason_mostTellingFactFirst_data() {
    QTest::addColumn<Facts>("facts");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("expected");
    const QString file = QDir::toNativeSeparators(QStringLiteral("/data/db"));
    Facts everything;
    everything.blockingFile = QStringLiteral("/data/db");
    everything.targetIsFolder = true;
    everything.missingFolder = QStringLiteral("/data/db/x");
    everything.readOnlyVolume = true;
    everything.volumeFull = true;
    everything.writable = false;
    everything.readable = false;
    QTest::newRow("a file in the way, above all")
        << everything << "Not a directory"
        << QStringLiteral("на месте папки находится файл «%1»").arg(file);

    Facts facts = everything;
    facts.blockingFile.clear();
    QTest::newRow("a folder in the way") << facts << ""
                                         << "на месте файла находится папка";
    facts.targetIsFolder = false;
    QTest::newRow("a folder missing")
        << facts << ""
        << QStringLiteral("папки «%1» нет")
               .arg(QDir::toNativeSeparators(QStringLiteral("/data/db/x")));
    facts.missingFolder.clear();
    facts.notForFiles = true;
    QTest::newRow("no storage at all (/proc), not a full disk")
        << facts << ""
        << "в этом месте нельзя хранить файлы";
    facts.notForFiles = false;
    QTest::newRow("read-only volume, unwritable as well")
        << facts << ""
        << "файловая система доступна только для чтения";
    facts.readOnlyVolume = false;
    QTest::newRow("full disk, unwritable as well") << facts << ""
                                                   << "диск заполнен";
    facts.volumeFull = false;
    QTest::newRow("no right to write") << facts << ""
                                       << "нет прав на запись";
    facts.writable = true;
    QTest::newRow("no right to read") << facts << ""
                                      << "нет прав на чтение";
    QTest::newRow("nothing seen: the system's words") << Facts{} << "Input/output error"
                                                      << "ошибка системы (Input/output error)";
    QTest::newRow("nothing seen, nothing said") << Facts{} << " "
                                                << "причина неизвестна";
}

void FileFailureTest::reason_mostTellingFactFirst() {
    QFETCH(Facts, facts);
    QFETCH(QString, system);
    QFETCH(QString, expected);
    QCOMPARE(reasonText(classify(facts), facts, system), expected);
}

void FileFailureTest::realFailures_probedAndTold_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("expected"); // %1: the temporary folder
    const auto in = [this](const char* name) { return m_dir.filePath(QLatin1String(name)); };
    QTest::newRow("write below a file") << in("plain/db/x.csv") << Operation::WriteFile
                                        << "на месте папки находится файл «%1/plain»";
    QTest::newRow("write over a folder")
        << in("folder") << Operation::WriteFile << "на месте файла находится папка";
    QTest::newRow("write into a missing folder")
        << in("gone/x.csv") << Operation::WriteFile << "папки «%1/gone» нет";
    QTest::newRow("folder where a file is")
        << in("plain") << Operation::CreateFolder << "на месте папки находится файл «%1/plain»";
    QTest::newRow("folders below a file")
        << in("plain/a/b") << Operation::CreateFolder << "на месте папки находится файл «%1/plain»";
    QTest::newRow("remove a folder as a file")
        << in("folder") << Operation::RemoveFile << "на месте файла находится папка";
    // Linux's view of itself: no room there, and not because a disk is full (on Windows the
    // path is a folder of the current drive).
    if (QSysInfo::kernelType() == QLatin1String("linux"))
        QTest::newRow("write into /proc")
            << QStringLiteral("/proc/kdm-report.pdf") << Operation::WriteFile
            << "в этом месте нельзя хранить файлы";
}

void FileFailureTest::realFailures_probedAndTold() {
    QFETCH(QString, path);
    QFETCH(Operation, operation);
    QFETCH(QString, expected);
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("folder"))));
    QFile plain(m_dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    // The operation fails for real first; the reason is told from what is left.
    QString reason;
    switch (operation) {
    case Operation::WriteFile: {
        QSaveFile file(path);
        QVERIFY(!(file.open(QIODevice::WriteOnly) && file.commit()));
        reason = reasonFor(file, path);
        break;
    }
    case Operation::CreateFolder:
        QVERIFY(!QDir().mkpath(path));
        reason = reasonFor(path, operation, QFileDevice::UnspecifiedError, QString());
        break;
    case Operation::RemoveFile:
    case Operation::ReadFile: {
        QFile file(path);
        QVERIFY(!file.remove());
        reason = reasonFor(file, path, operation);
        break;
    }
    }
    if (expected.contains(QLatin1String("%1")))
        expected = QDir::toNativeSeparators(expected.arg(m_dir.path()));
    QCOMPARE(reason, expected);
}

void FileFailureTest::folderNotWritable_noPermission() {
    const QString folder = m_dir.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(folder));
    // chattr +i stops root as well; elsewhere the folder's mode does.
    ImmutableFiles locked({folder});
    if (!locked.error().isEmpty() &&
        !QFile(folder).setPermissions(QFile::ReadOwner | QFile::ExeOwner))
        QSKIP(qPrintable(QStringLiteral("no folder can be locked here: ") + locked.error()));
    const QString path = folder + QStringLiteral("/x.csv");
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.commit())
        QSKIP("the locked folder took the file (root without immutable folders)");
    QCOMPARE(reasonFor(file, path), QStringLiteral("нет прав на запись"));
    QFile(folder).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QTEST_GUILESS_MAIN(FileFailureTest)
#include "tst_filefailure.moc"
