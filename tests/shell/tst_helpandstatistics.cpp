// The main window's "Помощь по работе с программой" (readme.chm where it exists, else the guide)
// and "Статистика обмена" windows, over the program core on a fake port and fake timers.
#include "support/boxcloser.h"
#include "support/faketerminalline.h"
#include "support/pollcycle_fakes.h"
#include "support/programfolder.h"
#include "support/testfiles.h"

#include "link/pollcycle.h"
#include "link/tlinkstatisticsform.h"
#include "shell/taboutbox.h"
#include "shell/tmainform.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>

namespace {

// A program folder with its configuration file, and the fakes the window's core runs on.
struct FormRig {
    explicit FormRig(const QByteArray& ini = {}) {
        seams.writeLog = [](const QString&) {};
        seams.port = &port;
        seams.timers = &timers;
        if (!ini.isEmpty())
            writeAll(dir.iniFile(), ini);
    }
    ProgramFolder dir;
    FakeTerminalLine port;
    FakePollTimers timers;
    ProgramCoreSeams seams;
};

} // namespace

class HelpAndStatisticsTest : public QObject {
    Q_OBJECT

private slots:
    void help_opensReadmeChmWhereItExists_elseTheGuide();
    void statistics_showsTheCounters_resetClearsThem();
    void licences_fromTheAboutBox_whereTheProgramCarriesThem();
};

void HelpAndStatisticsTest::help_opensReadmeChmWhereItExists_elseTheGuide() {
    FormRig rig;
    const ProgramFolder& dir = rig.dir;
    const auto restore =
        qScopeGuard([previous = QDir::currentPath()] { QDir::setCurrent(previous); });
    QVERIFY(QDir::setCurrent(dir.path()));
    ProgramPaths paths = dir.paths();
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
}

void HelpAndStatisticsTest::statistics_showsTheCounters_resetClearsThem() {
    FormRig rig("[Settings]\r\nAutoscan=1\r\n");
    FakeTerminalLine& port = rig.port;
    TMainForm form(rig.dir.paths(), rig.seams);
    QCOMPARE(form.initialise(), QString());
    form.show();
    PollCycle& poll = form.core().poll();
    poll.sendNextRequest();
    port.feed(QByteArray::fromHex("01030400004148CA55"));
    poll.TimerProcessMessage();
    poll.sendNextRequest();
    poll.TimerProcessMessage(); // no reply

    auto* mStatistics = form.findChild<QAction*>(QStringLiteral("mStatistics"));
    QVERIFY(mStatistics);
    // Where the operator finds it: in "Вид".
    auto* mView = form.findChild<QMenu*>(QStringLiteral("mView"));
    QVERIFY(mView && mView->title() == QStringLiteral("Вид"));
    QVERIFY(mView->actions().contains(mStatistics));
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

void HelpAndStatisticsTest::licences_fromTheAboutBox_whereTheProgramCarriesThem() {
    QTemporaryDir dir;
    TAboutBox about;
    QList<QUrl> opened;
    connect(&about, &TAboutBox::siteOpenRequested, this,
            [&opened](const QUrl& url) { opened.append(url); });
    about.show();
    auto* link = about.findChild<QLabel*>(QStringLiteral("LicencesLink"));
    QVERIFY(link);

    const QString file = dir.filePath(QStringLiteral("licenses/README.txt"));
    about.setLicencesFile(file);
    QVERIFY(!link->isVisible());

    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    QFile readme(file);
    QVERIFY(readme.open(QIODevice::WriteOnly));
    readme.close();
    about.setLicencesFile(file);
    QVERIFY(link->isVisible());
    QVERIFY(QRect(QPoint(0, 0), about.size()).contains(link->geometry()));
    emit link->linkActivated(QUrl::fromLocalFile(file).toString());
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(file)});
}

QTEST_MAIN(HelpAndStatisticsTest)
#include "tst_helpandstatistics.moc"
