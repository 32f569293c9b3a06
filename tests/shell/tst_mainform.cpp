// The main window over the program core, with a fake port and fake timers: the boxes the core
// owes the operator are shown from the event loop, one per error, never inside a port call.
#include "support/fakeserialport.h"
#include "support/pollcycle_fakes.h"

#include "link/modbus.h"
#include "link/pollcycle.h"
#include "link/tlinkstatisticsform.h"
#include "shell/tmainform.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace {

ProgramPaths pathsIn(const QTemporaryDir& dir) {
    ProgramPaths paths;
    paths.programFolder = dir.path() + u'/';
    paths.IniFileName = dir.filePath(QStringLiteral("kdm.ini"));
    paths.dbFolder = paths.programFolder + QStringLiteral("db/");
    paths.dbFile = paths.dbFolder + QStringLiteral("weights_data.DB");
    return paths;
}

// A program folder with its configuration file, and the fakes the window's core runs on.
struct FormRig {
    explicit FormRig(const QByteArray& ini = {}) {
        seams.writeLog = [](const QString&) {};
        seams.port = &port;
        seams.timers = &timers;
        if (ini.isEmpty())
            return;
        QFile file(dir.filePath(QStringLiteral("kdm.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }
    QTemporaryDir dir;
    FakeSerialPort port;
    FakePollTimers timers;
    ProgramCoreSeams seams;
};

// Closes every message box that comes up and notes its text.
class BoxCloser : public QObject {
public:
    BoxCloser() {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box && box->isVisible()) {
                    texts.append(box->text());
                    box->accept();
                }
            }
        });
        m_timer.start();
    }
    QStringList texts;

private:
    QTimer m_timer;
};

} // namespace

class MainFormTest : public QObject {
    Q_OBJECT

private slots:
    // These two first and without closing the window: a closed main window ends the
    // application's event loop for good, and no later box could be shown.
    void help_opensReadmeChmWhereItExists_elseTheGuide();
    void statistics_showsTheCounters_resetClearsThem();
    void portLostInsideSendByte_oneBoxAfterThePortCall();
};

void MainFormTest::help_opensReadmeChmWhereItExists_elseTheGuide() {
    FormRig rig;
    const QTemporaryDir& dir = rig.dir;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    ProgramPaths paths = pathsIn(dir);
    paths.guideFile = dir.filePath(QStringLiteral("share/kdm/guide/index.html"));
    TMainForm form(paths, rig.seams);
    QCOMPARE(form.initialise(), QString());
    form.show();
    QList<QUrl> opened;
    form.setUrlOpener([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    auto* mHelp = form.findChild<QAction*>(QStringLiteral("mHelp"));
    QVERIFY(mHelp);

    // Neither file: a box names where the guide should be, nothing is opened.
    BoxCloser closer;
    mHelp->trigger();
    QCOMPARE(closer.texts.size(), 1);
    QVERIFY(closer.texts.first().contains(QDir::toNativeSeparators(paths.guideFile)));
    QVERIFY(opened.isEmpty());

    QVERIFY(QDir().mkpath(QFileInfo(paths.guideFile).path()));
    QFile guide(paths.guideFile);
    QVERIFY(guide.open(QIODevice::WriteOnly));
    guide.close();
    mHelp->trigger();
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(paths.guideFile)});

    QFile chm(dir.filePath(QStringLiteral("readme.chm")));
    QVERIFY(chm.open(QIODevice::WriteOnly));
    chm.close();
    mHelp->trigger();
    QCOMPARE(opened.last(), QUrl::fromLocalFile(dir.filePath(QStringLiteral("readme.chm"))));
    QCOMPARE(closer.texts.size(), 1);
    QDir::setCurrent(previous);
}

void MainFormTest::statistics_showsTheCounters_resetClearsThem() {
    FormRig rig("[Settings]\r\nAutoscan=1\r\n");
    FakeSerialPort& port = rig.port;
    TMainForm form(pathsIn(rig.dir), rig.seams);
    QCOMPARE(form.initialise(), QString());
    form.show();
    PollCycle& poll = form.core().poll();
    poll.TimerSendTimer();
    port.feed(QByteArray::fromHex("01030400004148CA55"));
    poll.TimerProcessMessage();
    poll.TimerSendTimer();
    poll.TimerProcessMessage(); // no reply

    auto* mStatistics = form.findChild<QAction*>(QStringLiteral("mStatistics"));
    QVERIFY(mStatistics);
    mStatistics->trigger();
    auto* window = form.findChild<TLinkStatisticsForm*>();
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("Статистика обмена"));
    const auto value = [&](const char* name) {
        return window->findChild<QLabel*>(QLatin1String(name))->text();
    };
    QCOMPARE(value("lRequests"), QStringLiteral("2"));
    QCOMPARE(value("lRequests3"), QStringLiteral("2"));
    QCOMPARE(value("lAccepted"), QStringLiteral("1"));
    QCOMPARE(value("lNoResponse"), QStringLiteral("1"));

    window->findChild<QPushButton*>(QStringLiteral("bReset"))->click();
    QCOMPARE(value("lRequests"), QStringLiteral("0"));
    QCOMPARE(value("lAccepted"), QStringLiteral("0"));
    QCOMPARE(value("lNoResponse"), QStringLiteral("0"));
    // Asked for again: the same window.
    mStatistics->trigger();
    QCOMPARE(form.findChildren<TLinkStatisticsForm*>().size(), 1);
}

void MainFormTest::portLostInsideSendByte_oneBoxAfterThePortCall() {
    FormRig rig("[Settings]\r\nAutoscan=1\r\n");
    FakeSerialPort& port = rig.port;
    TMainForm form(pathsIn(rig.dir), rig.seams);
    QCOMPARE(form.initialise(), QString());
    form.show();

    BoxCloser closer;
    port.loseAtByte(3);
    form.core().poll().TimerSendTimer();
    // Nothing came up inside the call: the box waits for the event loop.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(port.written(), (std::vector<quint8>{0x01, 0x03}));

    QTRY_COMPARE(closer.texts.size(), 1);
    QCOMPARE(closer.texts.first(), WriteErrorText.toString());
    QTest::qWait(200);
    QCOMPARE(closer.texts.size(), 1);

    // The next tick reopens the port and sends a whole frame.
    port.clearWritten();
    form.core().poll().TimerSendTimer();
    QCOMPARE(port.written().size(), size_t(8));
    QCOMPARE(Crc16(port.written()), quint16(0));
    form.close();
}

QTEST_MAIN(MainFormTest)
#include "tst_mainform.moc"
