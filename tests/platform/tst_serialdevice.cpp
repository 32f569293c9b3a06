// The serial device as the system shows it: why it could not be opened (gone, not this account's,
// held exclusively by another program or by a lock file, or a mark left on a pseudo terminal), how
// the program holds one it opened, and the watch that sees it appear.
#include "platform/devicewatch.h"
#include "platform/serialdevice.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Kind = PortRefusal::Kind;

// A pseudo terminal pair of this process: the slave end is what a virtual serial port offers.
struct Pty {
    Pty() {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0)
            slaveName = QString::fromLocal8Bit(name);
    }
    ~Pty() {
        for (const int fd : {master, slave})
            if (fd >= 0)
                ::close(fd);
    }
    int master = -1;
    int slave = -1;
    QString slaveName;
};

QString systemWords(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// The lock file serial programs would write for `device` in /tmp (one of their folders).
QString lockFileFor(const QString& device) {
    QString name = device;
    name.replace(u'/', u'_');
    return QStringLiteral("/tmp/LCK..") + name;
}

bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class SerialDeviceTest : public QObject {
    Q_OBJECT

private slots:
    void refusal_data();
    void refusal();
    void refusal_lockFileNamesTheHolder_data();
    void refusal_lockFileNamesTheHolder();
    void refusal_notThisAccountsDevice();
    void hold_keepsOthersOff_andLeavesNoExclusiveMark();
    void watch_seesTheDeviceAppearAndItsRightsChange();

private:
    QTemporaryDir m_dir;
};

// `device(dir)` gives the device's path, made as the row needs it; `code` and `words` are what the
// failed open reported.
void SerialDeviceTest::refusal_data() {
    QTest::addColumn<std::function<QString(const QString&)>>("device");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("words");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("says");
    using Device = std::function<QString(const QString&)>;

    const Device missing = [](const QString& dir) { return dir + QStringLiteral("/ttyUSB0"); };
    QTest::newRow("not there: an adapter not plugged in")
        << missing << 0 << systemWords(ENOENT) << int(Kind::Absent)
        << QStringList{QStringLiteral("нет такого устройства")};
    QTest::newRow("a link to nothing: a virtual port whose maker is gone")
        << Device([](const QString& dir) {
               const QString link = dir + QStringLiteral("/vport");
               QFile::link(dir + QStringLiteral("/gone"), link);
               return link;
           })
        << 0 << systemWords(ENOENT) << int(Kind::Absent)
        << QStringList{QStringLiteral("нет такого устройства")};
    QTest::newRow("a folder of its path not there yet")
        << Device([](const QString& dir) { return dir + QStringLiteral("/by-id/usb-adapter"); })
        << 0 << systemWords(ENOENT) << int(Kind::Absent)
        << QStringList{QStringLiteral("нет такого устройства")};
    // The exclusive mark of a pseudo terminal outlives its holder: both are said, and who to
    // restart in the second case.
    QTest::newRow("busy, a pseudo terminal: held, or a mark left by a program that died")
        << Device([](const QString&) {
               static Pty pty;
               return pty.slaveName;
           })
        << int(EBUSY) << systemWords(EBUSY) << int(Kind::Busy)
        << QStringList{QStringLiteral("виртуальный порт открыт в монопольном режиме другой "
                                      "программой"),
                       QStringLiteral("завершившейся аварийно"),
                       QStringLiteral("перезапустите программу, создающую этот порт")};
    QTest::newRow("busy, a real port: held by another program")
        << Device([](const QString&) { return QStringLiteral("/dev/null"); }) << int(EBUSY)
        << systemWords(EBUSY) << int(Kind::Busy)
        << QStringList{QStringLiteral("устройство занято: его держит в монопольном режиме "
                                      "другая программа")};
    QTest::newRow("busy, known by its words only")
        << Device([](const QString&) { return QStringLiteral("/dev/null"); }) << 0
        << systemWords(EBUSY) << int(Kind::Busy)
        << QStringList{QStringLiteral("в монопольном режиме")};
    QTest::newRow("another reason the program knows, from the system's words")
        << Device([](const QString&) { return QStringLiteral("/dev/null"); }) << 0
        << systemWords(EIO) << int(Kind::Other)
        << QStringList{QStringLiteral("ошибка ввода-вывода")};
    QTest::newRow("words the program does not know: given as they are")
        << Device([](const QString&) { return QStringLiteral("/dev/null"); }) << 0
        << QStringLiteral("Unsupported operation") << int(Kind::Other)
        << QStringList{QStringLiteral("Unsupported operation")};
    QTest::newRow("no device named")
        << Device([](const QString&) { return QString(); }) << 0 << QString() << int(Kind::Absent)
        << QStringList{QStringLiteral("устройство не задано")};
}

void SerialDeviceTest::refusal() {
    QFETCH(std::function<QString(const QString&)>, device);
    QFETCH(int, code);
    QFETCH(QString, words);
    QFETCH(int, kind);
    QFETCH(QStringList, says);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = device(dir.path());
    const PortRefusal refusal = explainPortRefusal(path, code, words);
    QCOMPARE(int(refusal.kind), kind);
    for (const QString& part : says)
        QVERIFY2(refusal.reason.contains(part), qPrintable(refusal.reason));
}

// A serial lock file (LCK..name) naming a live program says who holds the port; one naming a
// program long gone is no holder, but when the open failed at it, it is what to remove.
void SerialDeviceTest::refusal_lockFileNamesTheHolder_data() {
    QTest::addColumn<bool>("holderAlive");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("says");
    QTest::newRow("a live holder, refused as busy")
        << true << int(EBUSY) << int(Kind::Busy) << QStringLiteral("его держит программа «sleep»");
    QTest::newRow("a live holder, refused at the lock file")
        << true << 0 << int(Kind::Busy) << QStringLiteral("его держит программа «sleep»");
    QTest::newRow("a holder long gone, refused at the lock file")
        << false << 0 << int(Kind::Busy) << QStringLiteral("оставила завершившаяся программа");
    QTest::newRow("a holder long gone, refused as busy: the mark, not the file")
        << false << int(EBUSY) << int(Kind::Busy) << QStringLiteral("в монопольном режиме");
    QTest::newRow("a live holder, refused for another reason: not named")
        << true << int(EIO) << int(Kind::Other) << QStringLiteral("ошибка ввода-вывода");
}

void SerialDeviceTest::refusal_lockFileNamesTheHolder() {
    QFETCH(bool, holderAlive);
    QFETCH(int, code);
    QFETCH(int, kind);
    QFETCH(QString, says);
    QVERIFY(m_dir.isValid());
    const QString device = m_dir.filePath(QStringLiteral("ttyS7"));
    QVERIFY(writeFile(device, {}));
    QProcess holder;
    holder.start(QStringLiteral("sleep"),
                 {holderAlive ? QStringLiteral("60") : QStringLiteral("0")});
    QVERIFY(holder.waitForStarted());
    const qint64 pid = holder.processId();
    if (!holderAlive)
        QVERIFY(holder.waitForFinished());
    const auto killHolder = qScopeGuard([&holder] {
        holder.kill();
        holder.waitForFinished();
    });
    // The form Qt's serial port writes: the process number, the program, the host.
    const QString lockFile = lockFileFor(device);
    QVERIFY(writeFile(lockFile, QByteArray::number(pid) + "\nsleep\nhost\n"));
    const auto removeLock = qScopeGuard([&lockFile] { QFile::remove(lockFile); });

    const PortRefusal refusal = explainPortRefusal(
        device, code, QStringLiteral("Permission error while locking the device"));
    QCOMPARE(int(refusal.kind), kind);
    QVERIFY2(refusal.reason.contains(says), qPrintable(refusal.reason));
    if (kind == int(Kind::Busy) && !says.contains(u"монопольном")) {
        QVERIFY2(refusal.reason.contains(QString::number(pid)), qPrintable(refusal.reason));
        QVERIFY2(refusal.reason.contains(lockFile), qPrintable(refusal.reason));
    }
}

// A device this account may not use is told with its owner, group and rights, so the
// administrator sees which group the service's user lacks.
void SerialDeviceTest::refusal_notThisAccountsDevice() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::setPermissions(
        dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                        QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    const QString device = dir.filePath(QStringLiteral("ttyUSB0"));
    QVERIFY(writeFile(device, {}));
    QVERIFY(QFile::setPermissions(device, QFile::ReadOwner | QFile::WriteOwner));
    // Root may use any file: the check is made as an ordinary account then.
    const bool asRoot = ::geteuid() == 0;
    if (!asRoot)
        QVERIFY(QFile::setPermissions(device, {}));
    if (asRoot)
        QCOMPARE(::seteuid(65534), 0);
    const PortRefusal refusal = explainPortRefusal(device, 0, systemWords(EACCES));
    if (asRoot)
        QCOMPARE(::seteuid(0), 0);
    QCOMPARE(int(refusal.kind), int(Kind::NoAccess));
    QVERIFY2(refusal.reason.startsWith(QStringLiteral("доступ запрещен (владелец ")),
             qPrintable(refusal.reason));
    QVERIFY2(refusal.reason.contains(asRoot ? QStringLiteral("права rw-------")
                                            : QStringLiteral("права ---------")),
             qPrintable(refusal.reason));
}

// The program's hold on a device it opened is a lock the system drops with the process: a second
// holder is refused, and the exclusive mark (which a pseudo terminal keeps after a killed
// holder) is not left set.
void SerialDeviceTest::hold_keepsOthersOff_andLeavesNoExclusiveMark() {
    Pty pty;
    QVERIFY(!pty.slaveName.isEmpty());
    QVERIFY(::ioctl(pty.slave, TIOCEXCL) == 0); // as Qt's serial port opens it
    QCOMPARE(holdSerialDevice(pty.slave, pty.slaveName), std::nullopt);
    int exclusive = -1;
    QVERIFY(::ioctl(pty.slave, TIOCGEXCL, &exclusive) == 0);
    QCOMPARE(exclusive, 0);

    const int other = ::open(QFile::encodeName(pty.slaveName).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(other >= 0);
    const auto closeOther = qScopeGuard([other] { ::close(other); });
    const std::optional<PortRefusal> refused = holdSerialDevice(other, pty.slaveName);
    QVERIFY(refused);
    QCOMPARE(int(refused->kind), int(Kind::Busy));
    QVERIFY2(refused->reason.startsWith(QStringLiteral("устройство занято")),
             qPrintable(refused->reason));

    // The first holder gone, the device is free at once.
    ::close(pty.slave);
    pty.slave = -1;
    QCOMPARE(holdSerialDevice(other, pty.slaveName), std::nullopt);
}

void SerialDeviceTest::watch_seesTheDeviceAppearAndItsRightsChange() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A link two folders down that do not exist yet (as /dev/serial/by-id/... before the first
    // adapter is plugged in).
    const QString folder = dir.filePath(QStringLiteral("serial/by-id"));
    const QString device = folder + QStringLiteral("/usb-adapter");
    DeviceWatch watch;
    QSignalSpy appeared(&watch, &DeviceWatch::deviceMayHaveAppeared);
    watch.watch(device);
    QCOMPARE(watch.device(), device);

    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("serial/other")), {}));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), device));
    QTRY_VERIFY_WITH_TIMEOUT(!appeared.isEmpty(), 5000);

    // Its rights set after it was made (as udev does a moment after the kernel makes the node).
    const QString node = folder + QStringLiteral("/node");
    appeared.clear();
    QVERIFY(writeFile(node, {}));
    QTRY_VERIFY_WITH_TIMEOUT(!appeared.isEmpty(), 5000); // the link is there: a change is news
    watch.watch(node);
    appeared.clear();
    QVERIFY(QFile::setPermissions(node, QFile::ReadOwner));
    QTRY_VERIFY_WITH_TIMEOUT(!appeared.isEmpty(), 5000);

    watch.stop();
    QVERIFY(watch.device().isEmpty());
}

QTEST_GUILESS_MAIN(SerialDeviceTest)
#include "tst_serialdevice.moc"
