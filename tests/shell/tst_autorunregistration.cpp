// Autorun off Windows: the entry written and removed in an autostart folder moved by the
// environment, and a folder that refuses the entry, told to the operator.
#include "support/immutablefiles.h"

#include "shell/autorunregistration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class AutorunRegistrationTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        qputenv(SystemAutorun::FolderVariable, m_dir.filePath("autostart").toLocal8Bit());
    }

    void entry_writtenAndRemoved() {
        const AutorunRegistration autorun(QStringLiteral("/opt/kdm/kdm"));
        QCOMPARE(SystemAutorun::entryFile(), m_dir.filePath("autostart/KDM.desktop"));
        QVERIFY(!autorun.isRegistered());
        QCOMPARE(autorun.apply(false), QString()); // nothing there: no error

        QCOMPARE(autorun.apply(true), QString()); // the folder is made when missing
        QVERIFY(autorun.isRegistered());
        QFile entry(SystemAutorun::entryFile());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        QVERIFY(text.contains("\nExec=\"/opt/kdm/kdm\"\nPath=/opt/kdm\n"));
        QVERIFY(text.contains("\nComment=Просмотр отвесов и компонентов РД-718/24К\n"));
        entry.close();

        QCOMPARE(autorun.apply(false), QString());
        QVERIFY(!autorun.isRegistered());
        QVERIFY(QDir(m_dir.filePath("autostart")).isEmpty());
    }

    void folderThatRefusesTheEntry_saysWhy() {
        QVERIFY(QDir().mkpath(m_dir.filePath("autostart")));
        ImmutableFiles locked({m_dir.filePath("autostart")});
        if (!locked.error().isEmpty())
            QSKIP(qPrintable(QStringLiteral("no immutable folders here: ") + locked.error()));
        const AutorunRegistration autorun(QStringLiteral("/opt/kdm/kdm"));
        const QString error = autorun.apply(true);
        QCOMPARE(error, QStringLiteral("Не удалось записать файл автозапуска «") +
                            SystemAutorun::entryFile() + QStringLiteral("»: нет прав на запись."));
        QVERIFY(!autorun.isRegistered());
    }

    void fileWhereTheFolderShouldBe_saysSo() {
        const QString plain = m_dir.filePath("plain");
        QFile blocking(plain);
        QVERIFY(blocking.open(QIODevice::WriteOnly));
        blocking.close();
        qputenv(SystemAutorun::FolderVariable, (plain + "/autostart").toLocal8Bit());
        const AutorunRegistration autorun(QStringLiteral("/opt/kdm/kdm"));
        QCOMPARE(autorun.apply(true),
                 QStringLiteral("Не удалось создать папку автозапуска «%1/autostart»: на месте "
                                "папки находится файл «%1».")
                     .arg(plain));
        QVERIFY(QFileInfo(plain).isFile());
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(AutorunRegistrationTest)
#include "tst_autorunregistration.moc"
