// A window's core attached to a collector in this process: it shows the collector's state and
// each change; its requests are carried out and kept in the collector's kdm.ini; a bad request
// is answered with an error and the collector serves on; a collector that goes away is shown as
// gone, actions are answered so, and the window attaches again by itself.
#include "support/faketerminalline.h"
#include "support/pollcycle_fakes.h"

#include "collector/collectorclient.h"
#include "collector/collectorcodec.h"
#include "collector/collectorservice.h"
#include "collector/remotecore.h"
#include "link/pollcycle.h"
#include "link/replytexts.h"
#include "shell/programview.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace F = CollectorField;

namespace {

// The window and the collector talk through events, so state is waited for with QTRY and this
// timeout instead of being checked at once.
constexpr int PatienceMs = 20000;

// What the window would show.
class ShownView : public ProgramView {
public:
    void setWeightText(const QString& text) override { weight = text; }
    void setLastWeighingText(const QString&) override {}
    void setComponentRow(int, const QString&, const QString&, const QString&) override {}
    void setPortStatusText(const QString& text) override { portStatus = text; }
    void setLinkStatusText(const QString& text) override { linkStatus = text; }
    void setLinkState(LinkState) override {}
    void setExchangeLamp(bool) override {}
    void setCollectionAvailable(bool) override {}
    void setCollectionRunning(bool) override {}
    void showInputs(quint8) override {}
    void showOutputs(quint8) override {}
    bool isIoStateTicked() const override { return false; }
    void appendConsoleLine(const QString& line) override { console.append(line); }
    void resetButtonCursors() override {}
    // Counts calls, so a test can see that marking happened after a given moment.
    void markValuesStale() override { ++staleMarks; }
    void applyWindowSettings(const AppSettings&) override {}
    void collectWindowSettings(AppSettings&) const override {}
    void showFilterDate(QDate) override {}
    void setRecordCountText(const QString& text) override { recordCount = text; }
    void showWeighings(WeighingsTable&) override {}
    void setAutostartChecked(bool checked) override { autostart = checked; }
    void ApplyButtons(const std::array<buttons_t, ExtraButtonCount>& b) override { buttons = b; }
    void ApplyShowComponents(bool) override {}
    void showSettingsWriteError(const QString&) override {}
    void setLinkNoticeText(const QString&) override {}
    QList<QRect> screenAreas() const override { return {}; }

    QString weight, portStatus, linkStatus, recordCount;
    QStringList console;
    bool autostart = false;
    ButtonRecords buttons{};
    int staleMarks = 0;
};

// A collector on a fake port in a temporary folder.
struct CollectorRig {
    explicit CollectorRig(const QString& folder)
        : paths(dataFolderPaths(QStringLiteral("/opt/kdm/kdm-collector"), folder)) {
        ProgramCoreSeams seams;
        seams.port = &port;
        seams.timers = &timers;
        // Log lines are kept so portNotThereYet can look for the waiting message.
        seams.writeLog = [this](const QString& line) { log.append(line); };
        service = std::make_unique<CollectorService>(paths, seams);
    }

    ProgramPaths paths;
    FakeTerminalLine port;
    FakePollTimers timers;
    QStringList log;
    std::unique_ptr<CollectorService> service;
};

// An unreadable file gives empty bytes, so a contains check on it fails instead of erroring.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class CollectorLinkTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test. The file is opened WriteOnly, which truncates it, so every test
    // starts from the same kdm.ini with one named button. The two folders are shared by all tests.
    void init() {
        QVERIFY(m_data.isValid());
        QVERIFY(m_window.isValid());
        QFile ini(m_data.filePath(QStringLiteral("kdm.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[ExtButton1]\r\nName=Drain\r\nShow=1\r\n");
    }

    void attachedWindow_showsTheStateAndEachChange() {
        CollectorRig collector(m_data.path());
        QCOMPARE(collector.service->start(), QString());
        ShownView view;
        // The window's own settings folder is kept apart from the collector's data folder.
        RemoteCore remote(collector.paths, m_window.path(), view);
        QCOMPARE(remote.Start(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(remote.isAttached(), PatienceMs);
        const QCborMap state = collector.service->collector().state().values();
        QTRY_COMPARE_WITH_TIMEOUT(view.portStatus, state.value(F::PortStatus).toString(),
                                  PatienceMs);
        QCOMPARE(view.recordCount, state.value(F::RecordCount).toString());
        // [ExtButton1] in the ini appears as index 0 of the window's buttons.
        QCOMPARE(view.buttons[0].Name, QStringLiteral("Drain"));

        CollectorState& shown = collector.service->collector().state();
        // Changes made on the collector's side are pushed to the attached window without the
        // window asking.
        shown.setWeightText(QStringLiteral("12.5"));
        shown.appendConsoleLine(QStringLiteral("TX: 01 03"));
        QTRY_COMPARE_WITH_TIMEOUT(view.weight, QStringLiteral("12.5"), PatienceMs);
        QTRY_COMPARE_WITH_TIMEOUT(view.console, QStringList{QStringLiteral("TX: 01 03")},
                                  PatienceMs);

        // The servers' state comes with the line's counters, and the window hears that it came
        // (its servers' panel refreshes then).
        QSignalSpy refreshed(&remote, &CoreAccess::statisticsChanged);
        const LinkStatistics::ModbusServer server{
            QStringLiteral("127.0.0.1:1502"), true, 2, 9, 0, 0};
        collector.service->collector().core().statistics().setModbusServer(server);
        QTRY_VERIFY_WITH_TIMEOUT(remote.statistics().modbusServer() == server, PatienceMs);
        QVERIFY(!refreshed.isEmpty());
        // Closing writes the window's settings file into its own folder; the check after this
        // relies on that.
        remote.closeProgram();
        // The window's own settings stay out of the collector's file.
        QVERIFY(QFile::exists(m_window.filePath(QStringLiteral("kdm-window.ini"))));
        collector.service->close();
    }

    void windowsRequest_isCarriedOut_keptInKdmIni_andShownBack() {
        CollectorRig collector(m_data.path());
        QCOMPARE(collector.service->start(), QString());
        ShownView view;
        RemoteCore remote(collector.paths, m_window.path(), view);
        remote.Start();
        QTRY_VERIFY_WITH_TIMEOUT(remote.isAttached(), PatienceMs);

        remote.setAutostart(true);
        QTRY_VERIFY_WITH_TIMEOUT(view.autostart, PatienceMs);
        // The file is read right after the view shows the change, so kdm.ini is already written by
        // the time the window hears of it.
        QVERIFY(readFile(collector.paths.IniFileName).contains("Autoscan=1"));

        PortSettings port = remote.portSettings();
        port.SendInterval = 700;
        remote.endPortSetup(port);
        QTRY_COMPARE_WITH_TIMEOUT(remote.portSettings().SendInterval, 700, PatienceMs);
        QVERIFY(readFile(collector.paths.IniFileName).contains("SendInterval=700"));

        ButtonRecords buttons = remote.buttonRecords();
        buttons[1].Name = QStringLiteral("Fill");
        remote.endButtonsSetup(buttons);
        QTRY_COMPARE_WITH_TIMEOUT(view.buttons[1].Name, QStringLiteral("Fill"), PatienceMs);
        // None of the three requests raised a notice for the operator.
        QVERIFY(!remote.notices().hasWaiting());
        remote.closeProgram();
        collector.service->close();
    }

    void badRequest_isAnsweredWithAnError_andTheCollectorServesOn() {
        CollectorRig collector(m_data.path());
        QCOMPARE(collector.service->start(), QString());
        CollectorClient client;
        // A bare client sends raw bodies, bypassing the window's own checks.
        client.start(m_data.path(), {{QLatin1StringView("program"), QStringLiteral("test")},
                                     {QLatin1StringView("user"), QStringLiteral("test")}});
        QTRY_VERIFY_WITH_TIMEOUT(client.isAttached(), PatienceMs);
        QList<QCborMap> answers;
        const auto keep = [&answers](const QCborMap& answer) { answers.append(answer); };
        // The three requests are sent without waiting in between. The answers are indexed in the
        // order sent, and the valid last one still succeeds, so the bad ones did not end the link.
        client.request({{F::Action, QStringLiteral("pressButton")}, {F::Button, 9}}, keep);
        client.request({{F::Action, QStringLiteral("rm -rf")}}, keep);
        client.request({{F::Action, QStringLiteral("rereadTotals")}}, keep);
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 3, PatienceMs);
        QVERIFY(answerError(answers[0]).contains(QStringLiteral("«button»")));
        QVERIFY(answerError(answers[1]).contains(QStringLiteral("«action»")));
        QCOMPARE(answerError(answers[2]), QString());
        QVERIFY(client.isAttached());
        client.stop();
        collector.service->close();
    }

    void collectorGone_isShown_actionsAnsweredSo_andTheWindowAttachesAgain() {
        // Held by pointer so the collector can be destroyed and a new one built on the same
        // folder.
        auto collector = std::make_unique<CollectorRig>(m_data.path());
        QCOMPARE(collector->service->start(), QString());
        ShownView view;
        RemoteCore remote(collector->paths, m_window.path(), view);
        remote.Start();
        QTRY_VERIFY_WITH_TIMEOUT(remote.isAttached(), PatienceMs);
        // Waits for a normal link status before counting stale marks, so the count only covers
        // what the collector's going away causes.
        QTRY_VERIFY_WITH_TIMEOUT(view.linkStatus != RemoteCore::unavailableText(), PatienceMs);
        const int staleBefore = view.staleMarks;

        collector->service->close();
        collector.reset();
        QTRY_COMPARE_WITH_TIMEOUT(view.linkStatus, RemoteCore::unavailableText(), PatienceMs);
        QVERIFY(view.staleMarks > staleBefore);
        // An action while the collector is gone does not wait; it is answered at once with a
        // notice holding the unavailable text.
        remote.rereadComponentTotals();
        const std::optional<Notice> told = remote.notices().takeNext();
        QVERIFY(told);
        QCOMPARE(told->text, RemoteCore::unavailableText());
        remote.notices().closed();

        // The window is not started again; it attaches to the new collector by itself.
        collector = std::make_unique<CollectorRig>(m_data.path());
        QCOMPARE(collector->service->start(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(remote.isAttached(), PatienceMs);
        QTRY_VERIFY_WITH_TIMEOUT(view.linkStatus != RemoteCore::unavailableText(), PatienceMs);
        remote.closeProgram();
        collector->service->close();
    }

    // A collector started before its port exists: collection is on, the port waited for; an
    // attached window shows it as the window collecting itself would, and so does the service
    // manager's status line, until the port opens.
    void portNotThereYet_waitedFor_shownToTheWindowAndTheStatusLine() {
        QFile ini(m_data.filePath(QStringLiteral("kdm.ini")));
        QVERIFY(ini.open(QIODevice::Append));
        // Appended after init's button section, so collection is switched on when the service
        // starts.
        ini.write("[Settings]\r\nAutoscan=1\r\n");
        ini.close();
        CollectorRig collector(m_data.path());
        collector.port.setOpenResult(false);
        collector.port.setOpenFailure(QStringLiteral("нет такого устройства"));
        QCOMPARE(collector.service->start(), QString());
        Collector& core = collector.service->collector();
        // Polling counts as on even though the port failed to open.
        QVERIFY(core.core().poll().state().Polling);
        const QString device = core.core().poll().triedLine(); // COM1's device
        QVERIFY(!device.isEmpty());
        const QString waiting =
            QStringLiteral("порт %1 недоступен: нет такого устройства; жду").arg(device);
        QVERIFY(collector.log.contains(waiting));
        // The status line joins three parts with " | ": the data folder's name, the port's state,
        // and the weighings count text.
        const QString line = QDir(m_data.path()).dirName();
        QCOMPARE(collectorStatusText(core.status()),
                 line + QStringLiteral(" | ") + waiting +
                     QStringLiteral(" | отвесов в таблице нет"));

        ShownView view;
        RemoteCore remote(collector.paths, m_window.path(), view);
        QCOMPARE(remote.Start(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(remote.isAttached(), PatienceMs);
        QTRY_COMPARE_WITH_TIMEOUT(view.portStatus, PortUnavailableText.toString(), PatienceMs);
        QTRY_COMPARE_WITH_TIMEOUT(view.linkStatus, LinkStatusWaitingForPort.toString(), PatienceMs);

        QSignalSpy statusChanged(&core, &Collector::statusMayHaveChanged);
        collector.port.setOpenResult(true);
        // The timers are fakes, so the retry is triggered directly instead of waiting for one to
        // fire.
        core.core().poll().retryPort();
        // Checked without waiting: the signal comes during retryPort itself.
        QVERIFY(!statusChanged.isEmpty());
        QCOMPARE(collectorStatusText(core.status()),
                 line +
                     QStringLiteral(" | порт %1 открыт, сбор данных идет | отвесов в таблице нет")
                         .arg(device));
        QTRY_COMPARE_WITH_TIMEOUT(view.portStatus, QStringLiteral("Com port: 1 @9600"), PatienceMs);
        QTRY_COMPARE_WITH_TIMEOUT(view.linkStatus, LinkStatusCollecting.toString(), PatienceMs);
        remote.closeProgram();
        collector.service->close();
    }

private:
    QTemporaryDir m_data;
    QTemporaryDir m_window;
};

QTEST_GUILESS_MAIN(CollectorLinkTest)
#include "tst_collectorlink.moc"
