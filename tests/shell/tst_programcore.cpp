// The program core without a window: the order of its start-up and close, the counter the table
// and the configuration file agree on, a table that cannot be opened, the Alarm tick, and the
// boxes it owes the operator (one per error, never from inside a port call).
#include "support/faketerminalline.h"
#include "support/immutablefiles.h"
#include "support/nativetext.h"
#include "support/pollcycle_fakes.h"
#include "support/programfolder.h"
#include "weighings/rawdatabase.h"

#include "base/datetimevalue.h"
#include "base/profilefile.h"
#include "commands/alarmtime.h"
#include "link/pollcycle.h"
#include "link/replytexts.h"
#include "shell/autorunregistration.h"
#include "shell/operatornotices.h"
#include "shell/programcore.h"
#include "shell/programview.h"
#include "weighings/weighingstable.h"
#include "weighings/weighingstore.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using enum PollState;

Q_DECLARE_METATYPE(std::optional<ProgramFlags>)
Q_DECLARE_METATYPE(ProgramFlags)

namespace {

// Records every call, in order, as "name" or "name value".
class RecordingView : public ProgramView {
public:
    void setWeightText(const QString& text) override { record(u"setWeightText", text); }
    void setLastWeighingText(const QString& text) override { record(u"setLastWeighingText", text); }
    void setComponentRow(int row, const QString&, const QString&, const QString&) override {
        record(u"setComponentRow", QString::number(row));
    }
    void setPortStatusText(const QString& text) override { record(u"setPortStatusText", text); }
    void setLinkStatusText(const QString& text) override { record(u"setLinkStatusText", text); }
    void setLinkState(LinkState state) override {
        record(u"setLinkState", QString::number(int(state)));
    }
    void setExchangeLamp(bool active) override { record(u"setExchangeLamp", flag(active)); }
    void setCollectionAvailable(bool available) override {
        record(u"setCollectionAvailable", flag(available));
    }
    void setCollectionRunning(bool running) override {
        record(u"setCollectionRunning", flag(running));
    }
    void showInputs(quint8) override { record(u"showInputs"); }
    void showOutputs(quint8) override { record(u"showOutputs"); }
    bool isIoStateTicked() const override { return false; }
    void appendConsoleLine(const QString&) override {}
    void resetButtonCursors() override { record(u"resetButtonCursors"); }
    void markValuesStale() override { ++staleMarks; }

    void applyWindowSettings(const AppSettings& s) override {
        record(u"applyWindowSettings");
        window = s;
    }
    void collectWindowSettings(AppSettings& s) const override {
        s.MainWindow = window.MainWindow;
        s.ShowConsole = window.ShowConsole;
    }
    void showFilterDate(QDate today) override {
        record(u"showFilterDate", today.toString(Qt::ISODate));
    }
    void setRecordCountText(const QString& text) override { record(u"setRecordCountText", text); }
    void showWeighings(WeighingsTable& table) override {
        record(u"showWeighings", flag(table.file().isOpen()));
    }
    void setAutostartChecked(bool checked) override {
        record(u"setAutostartChecked", flag(checked));
    }
    void ApplyButtons(const std::array<buttons_t, ExtraButtonCount>& buttons) override {
        record(u"ApplyButtons", buttons[0].Name);
    }
    void ApplyShowComponents(bool show) override { record(u"ApplyShowComponents", flag(show)); }
    void setLinkNoticeText(const QString& text) override { linkNotices.append(text); }
    QList<QRect> screenAreas() const override { return screens; }
    void showSettingsWriteError(const QString& text) override {
        record(u"showSettingsWriteError");
        settingsError = text;
        if (onSettingsWriteError)
            onSettingsWriteError();
    }

    QStringList calls;
    int staleMarks = 0;
    QStringList linkNotices;
    QList<QRect> screens{QRect(0, 0, 1920, 1040)};
    AppSettings window;
    QString settingsError;
    std::function<void()> onSettingsWriteError;

private:
    static QString flag(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }
    void record(QStringView name, const QString& value = {}) {
        calls.append(value.isNull() ? name.toString() : name.toString() + u' ' + value);
    }
};

const QDateTime Now(QDate(2026, 12, 11), QTime(10, 30, 0));

// A program folder in a temporary directory, and a core on the fakes that lives in it.
struct CoreRig {
    explicit CoreRig(const QByteArray& ini = {}) {
        if (!ini.isEmpty())
            writeFile(paths.IniFileName, fileText(ini));
    }

    ProgramCore& make() {
        core = std::make_unique<ProgramCore>(
            paths, view,
            ProgramCoreSeams{[this] { return clock; },
                             [this](const QString& line) { log.append(line); }, &port, &timers,
                             [this] { return Now.msecsTo(clock) - stepped; }});
        // The fake port's bytes reach the cycle as the real port's do.
        return *core;
    }

    static void writeFile(const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool anyPollTimerActive() const {
        return timers.isActive(PollTimer::TimerSend) || timers.isActive(PollTimer::TimerTimeout) ||
               timers.isActive(PollTimer::TimerMB);
    }

    ProgramFolder dir;
    ProgramPaths paths = dir.paths();
    // Moves the wall clock without the time passing, as a time sync or the operator does.
    void step(qint64 ms) {
        clock = clock.addMSecs(ms);
        stepped += ms;
    }

    QDateTime clock = Now;
    qint64 stepped = 0; // the wall clock's steps in all; otherwise the monotonic clock follows it
    RecordingView view;
    QStringList log;
    FakeTerminalLine port;
    FakePollTimers timers;
    std::unique_ptr<ProgramCore> core;
};

WeighingRow row(qint32 id) {
    WeighingRow r;
    r.DateTime = QDateTime(QDate(2026, 12, 10), QTime(8, 0), Qt::UTC);
    r.Weight = 12.5;
    r.Component = 1;
    r.ID = id;
    r.CompDateTime = QDate(2026, 12, 10);
    return r;
}

} // namespace

class ProgramCoreTest : public QObject {
    Q_OBJECT

private slots:
    void startUp_runsItsStepsInOrder();
    void startUp_withAutoscan_collectsFromTheFirstTick();
    void startUp_storedCounter_data();
    void startUp_storedCounter();
    void startUp_tableThatCannotBeOpened_data();
    void startUp_tableThatCannotBeOpened();
    void startUp_badColour_endsStartUpAndKeepsTheFile();
    void startUp_unreadableConfigurationFile_loggedAndToldWithoutStopping_data();
    void startUp_unreadableConfigurationFile_loggedAndToldWithoutStopping();
    void close_stopsEverythingBeforeWritingSettings();
    void close_writesEverySettingItKeeps();
    void close_logsTheLineTotalsJustBeforeTheExitLine();
    void portLostInsideSendByte_oneNoticeAndNoByteOfThatFrameAfterIt();
    void alarmTick_firesButtonAlarmThenRunsWatchdog();
    void trail_commandsGapsAndStopRecordedByTheProgramsUser();
    void exclusiveCommand_data();
    void exclusiveCommand();
    void notices_data();
    void notices();
    void portSetup_appliesTheCheckedSettingsOrNothing();
    void dialogsEndingAfterTheClose_changeNothing();
    void buttonsSetup_alarmCheckStopsWhileOpen_andOnlyOkApplies();
    void buttonsSetup_alarmMinuteWhileOpen_isSkippedAndLogged();
    void firedAlarm_writtenAtOnce_notFiredAgainAfterAStepBackOrARestart_data();
    void firedAlarm_writtenAtOnce_notFiredAgainAfterAStepBackOrARestart();
    void buttonsSetup_keepsWhatTheAlarmsFiredFor();
    void firedAlarm_stateNotWritten_loggedAndTold();
    void unknownCommand_disabledAndLoggedOnce();
    void hostileAlarmTime_neverFires_keptAndLoggedOnce_data();
    void hostileAlarmTime_neverFires_keptAndLoggedOnce();
    void programSetup_data();
    void programSetup();
    void programSetup_autostartFolderRefuses_flagGoesBack();
    void programSetup_fileRefuses_autorunStaysAsRegistered_data();
    void programSetup_fileRefuses_autorunStaysAsRegistered();
    void missedWeighings_boxAndStatusPanelUntilSeen();
    void missedWeighings_manyGapsFillOneWaitingBox();
    void startUp_valuesOutOfRange_defaultsAndOneLogLineEach();
    void storedCounterNotWritten_toldOncePerEpisode();
    void recordCount_unknownWhenTheTableCannotBeCounted();
};

void ProgramCoreTest::startUp_runsItsStepsInOrder() {
    CoreRig rig;
    ProgramCore& core = rig.make();
    QVERIFY(!core.Alarm().isActive()); // nothing ticks before the start-up has succeeded

    QCOMPARE(core.Start(), QString());

    QCOMPARE(rig.log, (QStringList{QStringLiteral("* Program start."),
                                   QStringLiteral("Database: Table does not exist. Creating new "
                                                  "table.")}));
    const QStringList expected = {
        QStringLiteral("applyWindowSettings"),
        QStringLiteral("showFilterDate 2026-12-11"),
        QStringLiteral("setRecordCountText 0/0"),
        QStringLiteral("showWeighings 1"),
        QStringLiteral("setAutostartChecked 0"),
        QStringLiteral("setCollectionAvailable 1"),
        QStringLiteral("setPortStatusText Com port: 1 @9600"),
        QStringLiteral("setLastWeighingText #1\t0\t--:--"),
        QStringLiteral("setLinkState 2"),
        QStringLiteral("setCollectionRunning 0"),
        QStringLiteral("setWeightText --"),
        QStringLiteral("setLinkStatusText ") + LinkStatusStopped.toString(),
        QStringLiteral("setExchangeLamp 0"),
        QStringLiteral("ApplyButtons"),
        QStringLiteral("ApplyShowComponents 1"),
    };
    QCOMPARE(rig.view.calls, expected);
    QVERIFY(core.isRunning());
    QVERIFY(core.Alarm().isActive());
    QCOMPARE(core.Alarm().interval(), 2500);
    QVERIFY(!rig.anyPollTimerActive());
    QVERIFY(rig.port.IsOpen());
    QVERIFY(core.table().file().isOpen());
}

void ProgramCoreTest::startUp_withAutoscan_collectsFromTheFirstTick() {
    CoreRig rig("[Settings]\r\nAutoscan=1\r\nComport=2\r\nBaudrate=3\r\nSendInterval=400\r\n");
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    QVERIFY(core.poll().state().Polling);
    QCOMPARE(core.poll().state().PollState, psReadWeight);
    QVERIFY(rig.timers.isActive(PollTimer::TimerSend));
    QCOMPARE(rig.timers.interval(PollTimer::TimerSend), 400);
    QCOMPARE(rig.port.openCalls().size(), size_t(1));
    QCOMPARE(rig.port.openCalls()[0].line, PortFactory::defaultPortName(2));
    QCOMPARE(rig.port.openCalls()[0].baudRate, 19200);
    QVERIFY(rig.view.calls.contains(QStringLiteral("setAutostartChecked 1")));
}

void ProgramCoreTest::startUp_storedCounter_data() {
    QTest::addColumn<int>("iniCounter");
    QTest::addColumn<int>("tableCounter"); // -1: a table without a counter of its own, -2: one
                                           // whose counter cannot be read
    QTest::addColumn<int>("expected");
    QTest::newRow("the table knows better after a crash") << 100 << 120 << 120;
    QTest::newRow("a table from an older version: the configuration file") << 100 << -1 << 100;
    QTest::newRow("both agree") << 7 << 7 << 7;
    QTest::newRow("the table's cannot be read: the configuration file, logged") << 100 << -2 << 100;
}

void ProgramCoreTest::startUp_storedCounter() {
    QFETCH(int, iniCounter);
    QFETCH(int, tableCounter);
    QFETCH(int, expected);
    CoreRig rig(QStringLiteral("[ID]\r\nID_old=%1\r\n").arg(iniCounter).toLatin1());
    {
        WeighingsTable table(rig.paths.dbFile);
        QVERIFY(table.file().Open().ok());
        if (tableCounter >= 0)
            QVERIFY(table.writer().appendWeighing(row(tableCounter), quint32(tableCounter)).ok());
        else
            QVERIFY(table.writer().append(row(5)).ok());
    }
    if (tableCounter == -2) {
        RawDatabase raw(rig.paths.dbFile);
        QCOMPARE(raw.exec(QStringLiteral("DROP TABLE kdm_state")), QString());
        QCOMPARE(raw.exec(QStringLiteral("CREATE TABLE kdm_state (id INTEGER)")), QString());
    }
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    QCOMPARE(core.poll().state().StoredCounter, quint32(expected));
    QVERIFY(rig.view.calls.contains(QStringLiteral("setRecordCountText 1/%1").arg(expected)));
    QCOMPARE(rig.log.at(1), QStringLiteral("Database: Table opened."));
    const QStringList unread = rig.log.filter(QStringLiteral("cannot read the number"));
    QCOMPARE(unread.size(), tableCounter == -2 ? 1 : 0);
    if (!unread.isEmpty()) {
        QVERIFY2(unread[0].startsWith(u"Database: Weighings table \"") &&
                     unread[0].endsWith(u"[ID] ID_old = 100 is used."),
                 qPrintable(unread[0]));
    }
}

void ProgramCoreTest::startUp_tableThatCannotBeOpened_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a database") << QByteArray("\x05\x0b\x00\x00 table of another engine", 28)
                                    << QString() << QStringLiteral("не является базой данных");
    QTest::newRow("columns of something else")
        << QByteArray() << QStringLiteral("CREATE TABLE weights_data (a TEXT, b REAL)")
        << QStringLiteral("столбцы таблицы weights_data");
}

// Nothing runs after such a start: no timer, no poll, the port never opened, the file as it
// was; the close then logs its line and writes no settings over the operator's.
void ProgramCoreTest::startUp_tableThatCannotBeOpened() {
    QFETCH(QByteArray, content);
    QFETCH(QString, schema);
    QFETCH(QString, reason);
    CoreRig rig;
    CoreRig::writeFile(rig.paths.dbFile, content);
    if (!schema.isEmpty()) {
        RawDatabase raw(rig.paths.dbFile);
        QCOMPARE(raw.exec(schema), QString());
    }
    const QByteArray before = CoreRig::readFile(rig.paths.dbFile);

    ProgramCore& core = rig.make();
    const QString error = core.Start();

    QVERIFY(error.contains(QDir::toNativeSeparators(rig.paths.dbFile)));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(rig.log.size(), 2);
    QVERIFY(rig.log.at(1).startsWith(u"Database: Weighings table"));
    QVERIFY(!rig.log.contains(QStringLiteral("Database: Table opened.")));
    QVERIFY(!core.isRunning());
    QVERIFY(!core.Alarm().isActive());
    QVERIFY(!rig.anyPollTimerActive());
    QVERIFY(rig.port.openCalls().empty());
    QVERIFY(rig.view.calls.isEmpty());

    core.closeProgram();
    QCOMPARE(rig.log.last(), QStringLiteral("* Program exit."));
    QVERIFY(!QFile::exists(rig.paths.IniFileName));
    QCOMPARE(CoreRig::readFile(rig.paths.dbFile), before);
}

void ProgramCoreTest::startUp_badColour_endsStartUpAndKeepsTheFile() {
    const QByteArray ini = "[Font]\r\nColor=abc\r\n[Settings]\r\nComport=4\r\n";
    CoreRig rig(ini);
    ProgramCore& core = rig.make();
    QVERIFY(!core.Start().isEmpty());
    QVERIFY(!core.Alarm().isActive());
    QVERIFY(rig.port.openCalls().empty());
    core.closeProgram();
    QCOMPARE(CoreRig::readFile(rig.paths.IniFileName), ini);
    QVERIFY(!core.table().file().isOpen());
}

void ProgramCoreTest::startUp_unreadableConfigurationFile_loggedAndToldWithoutStopping_data() {
    QTest::addColumn<QString>("cause");
    QTest::newRow("a folder under its name") << QStringLiteral("folder");
    QTest::newRow("over 8 MiB") << QStringLiteral("large");
    QTest::newRow("no read permission") << QStringLiteral("unreadable");
}

// The program runs on its defaults (COM1, collection off) though the file asks for more: the log
// names the file and why, once, and the operator is owed a box that nothing waits for.
void ProgramCoreTest::startUp_unreadableConfigurationFile_loggedAndToldWithoutStopping() {
    QFETCH(QString, cause);
    CoreRig rig;
    const QByteArray asked = "[Settings]\r\nAutoscan=1\r\nComport=3\r\n";
    if (cause == u"folder") {
        QVERIFY(QDir().mkpath(rig.paths.IniFileName));
    } else if (cause == u"large") {
        CoreRig::writeFile(rig.paths.IniFileName,
                           asked + QByteArray(8 * 1024 * 1024, ';') + "\r\n");
    } else {
        CoreRig::writeFile(rig.paths.IniFileName, asked);
        QVERIFY(QFile::setPermissions(rig.paths.IniFileName, QFileDevice::WriteOwner));
        if (QFile file(rig.paths.IniFileName); file.open(QIODevice::ReadOnly))
            QSKIP("this user reads files without read permission");
    }
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());

    QVERIFY(core.isRunning());
    QCOMPARE(rig.port.openCalls().at(0).line, PortFactory::defaultPortName(0));
    QVERIFY(!core.poll().state().Polling);
    const QString file = QDir::toNativeSeparators(rig.paths.IniFileName);
    const QStringList lines = rig.log.filter(QStringLiteral("Settings: "));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(file), qPrintable(lines[0]));
    const std::optional<Notice> box = core.notices().takeNext();
    QVERIFY(box);
    QCOMPARE(box->kind, Notice::Kind::SettingsReadFailure);
    QVERIFY(box->isWarning());
    QVERIFY2(box->text.contains(file), qPrintable(box->text));
    QVERIFY(rig.view.settingsError.isEmpty());
    QVERIFY(!core.notices().takeNext());
}

// While the box about the configuration file is open nothing runs: no timer, no Alarm, no reply
// taken, nothing logged after the exit line; the port and the table close after the box.
void ProgramCoreTest::close_stopsEverythingBeforeWritingSettings() {
    CoreRig rig("[Settings]\r\nAutoscan=1\r\n");
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    core.poll().sendNextRequest(); // a request is out, its reply on its way
    QVERIFY(rig.anyPollTimerActive());
    // The configuration file cannot be written: its name is taken by a folder.
    QVERIFY(QFile::remove(rig.paths.IniFileName) || !QFile::exists(rig.paths.IniFileName));
    QVERIFY(QDir().mkpath(rig.paths.IniFileName));

    bool checked = false;
    rig.view.onSettingsWriteError = [&] {
        QVERIFY(!core.Alarm().isActive());
        QVERIFY(!rig.anyPollTimerActive());
        QVERIFY(rig.port.IsOpen());
        QCOMPARE(rig.log.last(), QStringLiteral("* Program exit."));
        // The terminal's reply arrives now: it is not taken. A tick of Alarm that was already
        // queued does nothing.
        rig.port.feed(QByteArray::fromHex("0103044148000054C0"));
        core.checkAlarms();
        QCOMPARE(core.poll().state().RxCount, 0);
        QVERIFY(!rig.anyPollTimerActive());
        checked = true;
    };
    const int linesBefore = rig.log.size();
    core.closeProgram();

    QVERIFY(checked);
    QVERIFY(!rig.view.settingsError.isEmpty());
    QCOMPARE(rig.log.size(), linesBefore + 1);
    QCOMPARE(rig.log.last(), QStringLiteral("* Program exit."));
    QVERIFY(!rig.port.IsOpen());
    QVERIFY(!core.table().file().isOpen());
    QVERIFY(core.isClosed());
    core.closeProgram(); // once only
    QCOMPARE(rig.log.size(), linesBefore + 1);
}

void ProgramCoreTest::close_logsTheLineTotalsJustBeforeTheExitLine() {
    CoreRig rig("[Settings]\r\nAutoscan=1\r\n");
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    core.poll().sendNextRequest();
    rig.port.feed(QByteArray::fromHex("01030400004148CA55"));
    core.poll().TimerProcessMessage();
    core.poll().sendNextRequest();
    core.poll().TimerProcessMessage(); // no reply
    const int linesBefore = rig.log.size();

    core.closeProgram();
    QCOMPARE(rig.log.size(), linesBefore + 2);
    QCOMPARE(rig.log.last(), QStringLiteral("* Program exit."));
    const QString totals = rig.log.at(linesBefore);
    QVERIFY2(totals.startsWith(u"Link statistics since ") &&
                 totals.contains(u"requests 2 (fn3 2), accepted 1") &&
                 totals.contains(u"no response 1"),
             qPrintable(totals));
}

void ProgramCoreTest::close_writesEverySettingItKeeps() {
    CoreRig rig("[Settings]\r\nComport=3\r\nSendInterval=300\r\n[ID]\r\nID_old=41\r\n");
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    core.setAutostart(true);
    core.toggleComponentsList();
    rig.view.window.MainWindow = {10, 20, 800, 500};
    core.closeProgram();

    const AppSettings saved = loadSettings(rig.paths.IniFileName, Now.date()).settings;
    QCOMPARE(saved.Port.ComportIndex, 3);
    QCOMPARE(saved.Port.SendInterval, 300);
    QCOMPARE(saved.StoredCounter, 41u);
    QVERIFY(saved.Autoscan);
    QVERIFY(!saved.ShowComponents);
    QCOMPARE(saved.MainWindow, (WindowBounds{10, 20, 800, 500}));
}

// The device vanishes inside the third byte of a request: the port call returns first, then one
// box is owed (not two, though the loss and the failed send both report it); the rest of that
// frame never goes out, and the next tick sends a whole new frame on the reopened port.
void ProgramCoreTest::portLostInsideSendByte_oneNoticeAndNoByteOfThatFrameAfterIt() {
    CoreRig rig("[Settings]\r\nAutoscan=1\r\n");
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    QSignalSpy posted(&core.notices(), &OperatorNotices::noticePosted);

    rig.port.loseAtByte(3);
    core.poll().sendNextRequest();

    QCOMPARE(rig.port.written(), (std::vector<quint8>{0x01, 0x03}));
    QVERIFY(!rig.port.IsOpen());
    QCOMPARE(posted.count(), 1);
    const std::optional<Notice> box = core.notices().takeNext();
    QVERIFY(box);
    QCOMPARE(box->kind, Notice::Kind::PortWriteError);
    QCOMPARE(box->text, WriteErrorText.toString());
    // While it is on screen the cycle goes on, and a second failure asks for no second box.
    core.poll().checkReplyTimeout(); // the lost frame's exchange ends as "no response"
    rig.port.setOpenResult(false);
    core.poll().sendNextRequest();
    QVERIFY(!core.notices().takeNext());
    core.notices().closed();
    QVERIFY(!core.notices().takeNext());

    rig.port.setOpenResult(true);
    rig.port.clearWritten();
    core.poll().sendNextRequest();
    const std::vector<quint8> frame = rig.port.written();
    QCOMPARE(frame.size(), size_t(8));
    QCOMPARE(Crc16(frame), quint16(0));
    QCOMPARE(PollHarness::describe(frame), weightRequest());
}

void ProgramCoreTest::alarmTick_firesButtonAlarmThenRunsWatchdog() {
    CoreRig rig(
        "[Settings]\r\nAutoscan=1\r\n"
        "[ExtButton3]\r\nDailyAlarm=1\r\nAlarmHours=10\r\nAlarmMinutes=30\r\nCommand=6\r\n");
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    rig.timers.stop(PollTimer::TimerSend); // a stalled cycle

    core.checkAlarms();

    QCOMPARE(core.poll().state().PollState, psSendCommand);
    QCOMPARE(core.poll().state().AlarmButton, 3);
    QCOMPARE(core.poll().state().CommandCode, 6);
    QVERIFY(rig.timers.isActive(PollTimer::TimerSend));
}

void ProgramCoreTest::trail_commandsGapsAndStopRecordedByTheProgramsUser() {
    CoreRig rig(
        "[Settings]\r\nAutoscan=1\r\n"
        "[ExtButton3]\r\nDailyAlarm=1\r\nAlarmHours=10\r\nAlarmMinutes=30\r\nCommand=6\r\n");
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    rig.timers.stop(PollTimer::TimerSend);

    core.checkAlarms();
    emit core.poll().commandCompleted(QStringLiteral("Кнопка 3"), QStringLiteral("выполнена"));
    emit core.poll().weighingsMissed(101, 120);
    core.setAutostart(false);
    core.closeProgram();

    // The window that collects itself acts as its user, who does everything ("standalone").
    RawDatabase raw(rig.paths.dbFile);
    QStringList seen;
    for (const QVariantList& r :
         raw.rows(QStringLiteral("SELECT action, object, role, value_before, value_after, "
                                 "reason, result, seal IS NOT NULL FROM kdm_audit "
                                 "WHERE action NOT IN ('seal.key') ORDER BY seq")))
        seen << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
                    .arg(r.at(0).toString(), r.at(1).toString(), r.at(2).toString(),
                         r.at(3).toString(), r.at(4).toString(), r.at(5).toString(),
                         r.at(6).toString(), r.at(7).toString());
    QCOMPARE(seen.size(), 7);
    QVERIFY2(seen.at(0).startsWith(QStringLiteral("program.start|")), qPrintable(seen.at(0)));
    QCOMPARE(seen.mid(1, 5),
             (QStringList{
                 QStringLiteral("command.send|кнопка 3|standalone||команда 6 (пуск входа 7)|по "
                                "таймеру||1"),
                 QStringLiteral("alarm.fired|кнопка 3|standalone|||||1"),
                 QStringLiteral("command.result|кнопка 3|standalone||||выполнена|1"),
                 QStringLiteral("weighings.lost|отвесы №101–120|standalone||||отвесы ушли из "
                                "памяти терминала, не прочитанные|1"),
                 QStringLiteral("setting.change|[Settings] Autoscan|standalone|да|нет|||1"),
             }));
    QVERIFY2(seen.at(6).startsWith(QStringLiteral("program.stop|")), qPrintable(seen.at(6)));
}

void ProgramCoreTest::exclusiveCommand_data() {
    QTest::addColumn<bool>("clientFirst");
    QTest::newRow("a press while a client's command is pending: refused and told") << true;
    QTest::newRow("a client's command while a press is pending: not taken") << false;
}

// A Modbus TCP client waits for the outcome of its own command: a press must never take its place
// (the client would be answered with the press's outcome), nor may the client's replace a press.
void ProgramCoreTest::exclusiveCommand() {
    QFETCH(bool, clientFirst);
    CoreRig rig("[Settings]\r\nAutoscan=1\r\n[ExtButton1]\r\nShow=1\r\nCommand=3\r\n");
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    const QString client = QStringLiteral("слово команды Modbus TCP");
    const auto sendClients = [&] {
        return core.sendCommand(5, client, 0, ProgramCore::CommandClaim::Exclusive);
    };

    if (clientFirst) {
        QVERIFY(sendClients());
        QVERIFY(!core.pressExtraButton(1));
        QVERIFY(!sendClients()); // one at a time, clients among themselves too
        QCOMPARE(core.poll().state().CommandCode, 5);
        const std::optional<Notice> box = core.notices().takeNext();
        QVERIFY(box);
        QCOMPARE(box->kind, Notice::Kind::CommandRefused);
        QCOMPARE(box->text, BusyCommandText.toString());
    } else {
        QVERIFY(core.pressExtraButton(1));
        QVERIFY(!sendClients());
        QCOMPARE(core.poll().state().CommandCode, 3);
        QVERIFY(!core.notices().takeNext()); // the client is told, not the operator
    }
    // The terminal acknowledged it: the cycle back to its reads, and its end told.
    PollCycleState ended = core.poll().state();
    ended.CommandPending = false;
    ended.PollState = psReadWeight;
    core.poll().restoreState(ended);
    emit core.poll().commandCompleted(QStringLiteral("Пуск"), QStringLiteral("выполнена"));
    core.notices().closed();
    // Once the command has ended the other goes.
    QVERIFY(clientFirst ? core.pressExtraButton(1) : sendClients());
    QCOMPARE(core.poll().state().CommandCode, clientFirst ? 3 : 5);
    core.closeProgram();

    RawDatabase raw(rig.paths.dbFile);
    QStringList seen;
    for (const QVariantList& r : raw.rows(QStringLiteral(
             "SELECT action, object, result FROM kdm_audit WHERE action LIKE 'command.%' "
             "ORDER BY seq")))
        seen << QStringLiteral("%1|%2|%3")
                    .arg(r.at(0).toString(), r.at(1).toString(), r.at(2).toString());
    const QString press = QStringLiteral("кнопка 1");
    const QStringList expected =
        clientFirst ? QStringList{QStringLiteral("command.send|%1|").arg(client),
                                  QStringLiteral("command.send|%1|").arg(press),
                                  QStringLiteral("command.result|%1|не принята: выполняется пуск")
                                      .arg(press),
                                  QStringLiteral("command.result|%1|выполнена").arg(client),
                                  QStringLiteral("command.send|%1|").arg(press)}
                    : QStringList{QStringLiteral("command.send|%1|").arg(press),
                                  QStringLiteral("command.result|%1|выполнена").arg(press),
                                  QStringLiteral("command.send|%1|").arg(client)};
    QCOMPARE(seen, expected);
}

void ProgramCoreTest::notices_data() {
    using Kind = Notice::Kind;
    QTest::addColumn<QList<int>>("posted");     // kinds, in order; the text is the kind's number
    QTest::addColumn<QList<int>>("closeAfter"); // after how many posts the box on screen closes
    QTest::addColumn<QList<int>>("shown");

    const int port = int(Kind::PortWriteError);
    const int done = int(Kind::CommandCompleted);
    const int store = int(Kind::StorageFailure);
    QTest::newRow("an error while its box waits or is on screen: one box")
        << QList<int>{port, port, port} << QList<int>{} << QList<int>{port};
    QTest::newRow("the same error after its box closed: a new box")
        << QList<int>{port, port} << QList<int>{1} << QList<int>{port, port};
    QTest::newRow("each completion is shown, in order")
        << QList<int>{done, done, done} << QList<int>{1, 2} << QList<int>{done, done, done};
    QTest::newRow("different errors each get their box")
        << QList<int>{port, store, port} << QList<int>{1} << QList<int>{port, store, port};
}

void ProgramCoreTest::notices() {
    QFETCH(QList<int>, posted);
    QFETCH(QList<int>, closeAfter);
    QFETCH(QList<int>, shown);
    OperatorNotices notices;
    QList<int> seen;
    const auto takeAll = [&] {
        while (const std::optional<Notice> n = notices.takeNext())
            seen.append(int(n->kind));
    };
    for (int i = 0; i < posted.size(); ++i) {
        const auto kind = Notice::Kind(posted[i]);
        notices.post({kind, QStringLiteral("caption"), QString::number(posted[i])});
        takeAll();
        if (closeAfter.contains(i + 1)) {
            notices.closed();
            takeAll();
        }
    }
    notices.closed();
    takeAll();
    notices.closed();
    takeAll();
    QCOMPARE(seen, shown);

    notices.shutDown();
    notices.post({Notice::Kind::PortWriteError, {}, {}});
    QVERIFY(!notices.takeNext());
}

void ProgramCoreTest::portSetup_appliesTheCheckedSettingsOrNothing() {
    CoreRig rig("[Settings]\r\nAutoscan=1\r\n");
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());

    core.beginPortSetup();
    QVERIFY(!rig.port.IsOpen());
    core.endPortSetup(PortSettings{2, 3, 9, 400});
    QCOMPARE(rig.port.openCalls().back().line, PortFactory::defaultPortName(2));
    QCOMPARE(rig.port.openCalls().back().baudRate, 19200);
    QCOMPARE(rig.timers.interval(PollTimer::TimerSend), 400);
    QVERIFY(core.poll().state().Polling);
    QCOMPARE(core.settings().Port, (PortSettings{2, 3, 9, 400}));

    // Cancel: reopened with the same settings.
    core.beginPortSetup();
    core.endPortSetup();
    QCOMPARE(rig.port.openCalls().back().line, PortFactory::defaultPortName(2));
    QCOMPARE(core.settings().Port, (PortSettings{2, 3, 9, 400}));
    core.closeProgram();
    QCOMPARE(loadSettings(rig.paths.IniFileName, Now.date()).settings.Port.DeviceNumber, 9);
}

// A termination signal closes the program while a dialog is open, and the close ends the dialog's
// loop: what the dialog returns then finds the port closed, the file written and nothing running,
// and leaves all of it so, whatever the operator had chosen.
void ProgramCoreTest::dialogsEndingAfterTheClose_changeNothing() {
    CoreRig rig("[Settings]\r\nAutoscan=1\r\n");
    qputenv(SystemAutorun::FolderVariable, rig.dir.filePath("autostart").toLocal8Bit());
    const auto unset = qScopeGuard([] { qunsetenv(SystemAutorun::FolderVariable); });
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    core.beginPortSetup();
    core.beginButtonsSetup();
    core.closeProgram();
    const QByteArray written = CoreRig::readFile(rig.paths.IniFileName);
    QVERIFY(written.contains("Autoscan=1"));
    const size_t opens = rig.port.openCalls().size();
    const int viewCalls = rig.view.calls.size();

    core.endPortSetup(PortSettings{2, 3, 9, 400});
    core.endPortSetup();
    ButtonRecords edited = core.buttons().Buttons;
    edited[0].Name = QStringLiteral("Мешалка");
    core.endButtonsSetup(edited);
    core.endProgramSetup(ProgramFlags{true, true});
    core.endProgramSetup(std::nullopt);

    QCOMPARE(rig.port.openCalls().size(), opens);
    QVERIFY(!rig.port.IsOpen());
    QVERIFY(!core.poll().state().Polling);
    QVERIFY(!rig.anyPollTimerActive());
    QVERIFY(!core.Alarm().isActive());
    QCOMPARE(rig.view.calls.size(), viewCalls);
    QCOMPARE(CoreRig::readFile(rig.paths.IniFileName), written);
    QVERIFY(!QFile::exists(SystemAutorun::entryFile()));
}

void ProgramCoreTest::buttonsSetup_alarmCheckStopsWhileOpen_andOnlyOkApplies() {
    CoreRig rig;
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    const ButtonRecords before = core.buttons().Buttons;

    core.beginButtonsSetup();
    QVERIFY(!core.Alarm().isActive());
    rig.view.calls.clear();
    core.endButtonsSetup(std::nullopt);
    QCOMPARE(core.buttons().Buttons, before);
    QCOMPARE(rig.view.calls, QStringList{QStringLiteral("ApplyButtons")});
    QVERIFY(core.Alarm().isActive());

    ButtonRecords edited = before;
    edited[0].Name = QStringLiteral("Мешалка");
    edited[0].DailyAlarm = true;
    core.beginButtonsSetup();
    core.endButtonsSetup(edited);
    QCOMPARE(core.buttons().Buttons, edited);
    QVERIFY(rig.view.calls.contains(QStringLiteral("ApplyButtons Мешалка")));
    QVERIFY(core.Alarm().isActive());
    core.closeProgram();
    QCOMPARE(loadSettings(rig.paths.IniFileName, Now.date()).settings.Buttons, edited);
}

// The dialog stays open through 10:31: that alarm does not fire afterwards, and the log says so.
void ProgramCoreTest::buttonsSetup_alarmMinuteWhileOpen_isSkippedAndLogged() {
    CoreRig rig("[Settings]\r\nAutoscan=1\r\n"
                "[ExtButton2]\r\nDailyAlarm=1\r\nAlarmHours=10\r\nAlarmMinutes=31\r\n");
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    core.checkAlarms();
    core.beginButtonsSetup();
    rig.clock = Now.addSecs(150); // 10:32:30
    core.endButtonsSetup(std::nullopt);
    core.checkAlarms();
    QCOMPARE(rig.log.last(), QStringLiteral("Button 2: daily alarm at 10:31 skipped, the alarm "
                                            "check did not run in that minute."));
    QCOMPARE(core.poll().state().PollState, psReadWeight);
}

// At 10:30 the alarm of button 3 fires: before its command goes out, the configuration file says
// so (a one-time alarm unticked, a daily one with the minute it fired for). Neither a step back of
// the clock into the minute nor a start of the program within it (after a crash: the close wrote
// nothing) sends the command again; the terminal gets it once.
void ProgramCoreTest::firedAlarm_writtenAtOnce_notFiredAgainAfterAStepBackOrARestart_data() {
    QTest::addColumn<bool>("daily");
    QTest::addColumn<QByteArray>("alarm");
    QTest::addColumn<QByteArray>("written"); // the key the fire wrote
    QTest::newRow("daily") << true << QByteArray("DailyAlarm=1\r\nAlarmHours=10\r\nAlarmMinutes=30")
                           << QByteArray("DailyAlarmFired=");
    QTest::newRow("one-time") << false
                              << QByteArray("OneTimeAlarm=1\r\nDateTime=") +
                                     fileText(ProfileFile::dateTimeToText(
                                                  plainValue(QDateTime(Now.date(), QTime(10, 30),
                                                                       Qt::UTC)),
                                                  QLocale::system())
                                                  .toUtf8())
                              << QByteArray("OneTimeAlarm=0");
}

void ProgramCoreTest::firedAlarm_writtenAtOnce_notFiredAgainAfterAStepBackOrARestart() {
    QFETCH(bool, daily);
    QFETCH(QByteArray, alarm);
    QFETCH(QByteArray, written);
    FakeTerminal terminal;
    // One Alarm tick, then the exchange the send timer starts, if it runs.
    const auto tick = [&terminal](CoreRig& rig) {
        rig.core->checkAlarms();
        if (!rig.timers.isActive(PollTimer::TimerSend))
            return;
        rig.port.clearWritten();
        rig.core->poll().sendNextRequest();
        rig.port.feed(terminal.reply(rig.port.written()));
        rig.core->poll().finishReply();
    };

    CoreRig rig("[ExtButton3]\r\nCommand=6\r\n" + alarm + "\r\n");
    rig.clock = Now.addSecs(-10);
    QCOMPARE(rig.make().Start(), QString());
    tick(rig);
    rig.clock = Now.addSecs(1);
    rig.core->checkAlarms();
    QCOMPARE(rig.core->poll().state().AlarmButton, 3);
    QVERIFY(terminal.commands.empty());
    const QByteArray afterFire = CoreRig::readFile(rig.paths.IniFileName);
    QVERIFY2(afterFire.contains("[ExtButton3]") && afterFire.contains(written), afterFire);

    // The command goes out; at 10:33 the clock is set back 3 minutes and runs on to 10:33.
    for (int i = 0; i < 72; ++i) {
        rig.clock = rig.clock.addMSecs(2500);
        tick(rig);
    }
    rig.step(-180 * 1000);
    for (int i = 0; i < 72; ++i) {
        rig.clock = rig.clock.addMSecs(2500);
        tick(rig);
    }
    QCOMPARE(terminal.commands, std::vector<quint16>{0x0601});
    // Unticked as it fired, the one-time alarm is still named in the completion.
    const std::optional<Notice> completed = rig.core->notices().takeNext();
    QVERIFY(completed && completed->kind == Notice::Kind::CommandCompleted);
    const QString named =
        daily ? QStringLiteral("Активация кнопки №3 по таймеру в [10:30]\n")
              : QStringLiteral("Активация кнопки №3 по таймеру [11 %1 2026 10:30]\n")
                    .arg(QLocale().monthName(12));
    QVERIFY2(completed->text.startsWith(named), qPrintable(completed->text));
    QVERIFY(rig.log.contains(QStringLiteral("Clock stepped back by 3 min 0 s, to 11.12.2026 "
                                            "10:30:03.")));
    const QString notAgain = QStringLiteral("Button 3: daily alarm at 10:30 not fired again; it "
                                            "fired for 11.12.2026 10:30 already.");
    QCOMPARE(rig.log.count(notAgain), daily ? 1 : 0);

    // A crash right after the fire: the next start, within the minute, reads what it wrote.
    CoreRig again(afterFire);
    again.clock = Now.addSecs(30);
    QCOMPARE(again.make().Start(), QString());
    for (int i = 0; i < 12; ++i) {
        tick(again);
        again.clock = again.clock.addMSecs(2500);
    }
    QCOMPARE(terminal.commands.size(), size_t(1));
    QCOMPARE(again.log.count(notAgain), daily ? 1 : 0);
}

// The dialog returns the records it was opened with; what the alarms fired for stays the core's.
void ProgramCoreTest::buttonsSetup_keepsWhatTheAlarmsFiredFor() {
    CoreRig rig("[ExtButton1]\r\nDailyAlarm=1\r\nAlarmHours=10\r\nAlarmMinutes=30\r\n");
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    ButtonRecords edited = core.buttons().Buttons;
    core.checkAlarms();
    QVERIFY(core.buttons().Flags[0].AlarmFired);
    const double firedFor = core.buttons().Buttons[0].DailyAlarmFired;
    QCOMPARE(plainDateTime(firedFor), QDateTime(Now.date(), QTime(10, 30), Qt::UTC));

    edited[0].Name = QStringLiteral("Мешалка");
    core.beginButtonsSetup();
    core.endButtonsSetup(edited);
    QCOMPARE(core.buttons().Buttons[0].Name, QStringLiteral("Мешалка"));
    QCOMPARE(core.buttons().Buttons[0].DailyAlarmFired, firedFor);
    core.closeProgram();
    QCOMPARE(loadSettings(rig.paths.IniFileName, Now.date()).settings.Buttons[0].DailyAlarmFired,
             firedFor);
}

// The configuration file does not take what the alarm fired for: the command goes all the same,
// and the log and a box say that a restart might repeat it.
void ProgramCoreTest::firedAlarm_stateNotWritten_loggedAndTold() {
    CoreRig rig("[ExtButton2]\r\nDailyAlarm=1\r\nAlarmHours=10\r\nAlarmMinutes=30\r\n");
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    QVERIFY(QFile::remove(rig.paths.IniFileName));
    QVERIFY(QDir().mkpath(rig.paths.IniFileName)); // its name is taken by a folder
    core.checkAlarms();

    QCOMPARE(core.poll().state().AlarmButton, 2);
    QVERIFY(rig.log.last().startsWith(QStringLiteral("Settings: [ExtButton2] not written to")));
    const std::optional<Notice> box = core.notices().takeNext();
    QVERIFY(box && box->kind == Notice::Kind::SettingsWriteFailure);
    QVERIFY(box->text.contains(QStringLiteral("кнопки №2 по таймеру")));
}

void ProgramCoreTest::unknownCommand_disabledAndLoggedOnce() {
    CoreRig rig("[ExtButton3]\r\nCommand=40\r\nDailyAlarm=1\r\nAlarmHours=10\r\n"
                "AlarmMinutes=30\r\n");
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    const QString line = QStringLiteral("Button 3: command 40 is outside 0..23; the button is "
                                        "disabled and its alarms send nothing.");
    QCOMPARE(rig.log.count(line), 1);
    core.beginButtonsSetup();
    core.endButtonsSetup(std::nullopt);
    core.checkAlarms();
    QCOMPARE(rig.log.count(line), 1);
    QVERIFY(!core.pressExtraButton(3));
    QCOMPARE(core.poll().state().PollState, psIdle);
    QCOMPARE(core.poll().state().AlarmButton, 0);
}

// A daily alarm time from the file that the clock never shows (a hand edit, a damaged file) is
// kept as read: it fires at no tick of a whole day, the button's hint and one log line say it is
// off, and the close writes it back unchanged.
void ProgramCoreTest::hostileAlarmTime_neverFires_keptAndLoggedOnce_data() {
    QTest::addColumn<int>("hours");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("shown"); // the time as hint and log give it
    QTest::newRow("24:00") << 24 << 0 << QStringLiteral("24:00");
    QTest::newRow("23:60") << 23 << 60 << QStringLiteral("23:60");
    QTest::newRow("65535:0") << 65535 << 0 << QStringLiteral("65535:00");
    QTest::newRow("25:61") << 25 << 61 << QStringLiteral("25:61");
}

void ProgramCoreTest::hostileAlarmTime_neverFires_keptAndLoggedOnce() {
    QFETCH(int, hours);
    QFETCH(int, minutes);
    QFETCH(QString, shown);
    const QByteArray button = QStringLiteral("DailyAlarm=1\r\nAlarmHours=%1\r\nAlarmMinutes=%2\r\n")
                                  .arg(hours)
                                  .arg(minutes)
                                  .toLatin1();
    CoreRig rig("[Settings]\r\nAutoscan=1\r\n[ExtButton3]\r\nName=Мешалка\r\nCommand=6\r\n" +
                button);
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());

    const buttons_t& record = core.buttons().Buttons[2];
    QCOMPARE(record.AlarmHours, quint16(hours));
    QCOMPARE(record.AlarmMinutes, quint16(minutes));
    QVERIFY(record.DailyAlarm);
    QCOMPARE(buttonHint(record),
             QStringLiteral("Мешалка\nЕжедневное нажатие выключено: в файле настроек задано время "
                            "%1, а часы бывают от 00 до 23 и минуты от 00 до 59.")
                 .arg(shown));
    const QString line = QStringLiteral("Button 3: daily alarm at %1 (AlarmHours %2, AlarmMinutes "
                                        "%3) is not a time of the clock; the alarm is off and "
                                        "never fires.")
                             .arg(shown)
                             .arg(hours)
                             .arg(minutes);
    QCOMPARE(rig.log.count(line), 1);

    // A whole day of alarm ticks, from midnight to midnight, the dialog opened and closed at noon.
    const QDateTime midnight(Now.date().addDays(1), QTime(0, 0));
    for (qint64 ms = 0; ms <= 24 * 3600 * 1000; ms += 2500) {
        rig.clock = midnight.addMSecs(ms);
        core.checkAlarms();
        if (ms == 12 * 3600 * 1000) {
            core.beginButtonsSetup();
            core.endButtonsSetup(std::nullopt);
        }
        QVERIFY2(core.poll().state().AlarmButton == 0 &&
                     core.poll().state().PollState != psSendCommand &&
                     !core.buttons().Flags[2].AlarmFired,
                 qPrintable(rig.clock.toString()));
    }
    QCOMPARE(rig.log.count(line), 1);

    core.closeProgram();
    const QByteArray saved = CoreRig::readFile(rig.paths.IniFileName);
    QVERIFY(saved.contains(QStringLiteral("AlarmHours=%1\r\n").arg(hours).toLatin1()));
    QVERIFY(saved.contains(QStringLiteral("AlarmMinutes=%1\r\n").arg(minutes).toLatin1()));
}

void ProgramCoreTest::programSetup_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("entryBefore");
    QTest::addColumn<std::optional<ProgramFlags>>("chosen");
    QTest::addColumn<ProgramFlags>("written");
    QTest::addColumn<bool>("entryAfter");

    QTest::newRow("autorun ticked: the entry is written")
        << QByteArray() << false << std::optional(ProgramFlags{false, true})
        << ProgramFlags{false, true} << true;
    QTest::newRow("autorun unticked: the entry is removed")
        << QByteArray("[Settings]\r\nAutorun=1\r\n") << true
        << std::optional(ProgramFlags{false, false}) << ProgramFlags{false, false} << false;
    QTest::newRow("only several copies allowed: written, autorun untouched")
        << QByteArray() << true << std::optional(ProgramFlags{true, false})
        << ProgramFlags{true, false} << true;
    QTest::newRow("both ticked and cancelled: the old flags written again")
        << QByteArray("[Settings]\r\nAllowMultiple=1\r\n") << false << std::optional<ProgramFlags>()
        << ProgramFlags{true, false} << false;
    QTest::newRow("entry removed by other means: OK without a change leaves it so")
        << QByteArray("[Settings]\r\nAutorun=1\r\n") << false
        << std::optional(ProgramFlags{false, true}) << ProgramFlags{false, true} << false;
}

void ProgramCoreTest::programSetup() {
    QFETCH(QByteArray, ini);
    QFETCH(bool, entryBefore);
    QFETCH(std::optional<ProgramFlags>, chosen);
    QFETCH(ProgramFlags, written);
    QFETCH(bool, entryAfter);
    CoreRig rig(ini);
    qputenv(SystemAutorun::FolderVariable, rig.dir.filePath("autostart").toLocal8Bit());
    const auto unset = qScopeGuard([] { qunsetenv(SystemAutorun::FolderVariable); });
    // The desktop entry in the moved folder off Windows, the Run value of the registry on Windows.
    const AutorunRegistration autorun(rig.paths.programFile);
    const auto unregister = qScopeGuard([&autorun] { autorun.apply(false); });
    if (entryBefore)
        QCOMPARE(autorun.apply(true), QString());
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    // The flags are written on every run of the dialog: a file without them gets them.
    CoreRig::writeFile(rig.paths.IniFileName, "[Settings]\r\n");

    core.endProgramSetup(chosen);

    const AppSettings file = loadSettings(rig.paths.IniFileName, Now.date()).settings;
    QCOMPARE((ProgramFlags{file.AllowMultiple, file.Autorun}), written);
    QVERIFY(CoreRig::readFile(rig.paths.IniFileName).contains("AllowMultiple="));
    QCOMPARE(core.programFlags(), written);
    QCOMPARE(autorun.isRegistered(), entryAfter);
    QVERIFY(!core.notices().hasWaiting());
}

// The entry cannot be written: the operator is told why, and Autorun is 0 in the window and the
// file, so ticking it again is a change that tries again.
void ProgramCoreTest::programSetup_autostartFolderRefuses_flagGoesBack() {
    CoreRig rig;
    const QString folder = rig.dir.filePath("autostart");
    qputenv(SystemAutorun::FolderVariable, folder.toLocal8Bit());
    const auto unset = qScopeGuard([] { qunsetenv(SystemAutorun::FolderVariable); });
    QVERIFY(QDir().mkpath(folder));
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    {
        ImmutableFiles locked({folder});
        if (!locked.error().isEmpty())
            QSKIP(qPrintable(QStringLiteral("no immutable folders here: ") + locked.error()));
        core.endProgramSetup(ProgramFlags{false, true});
    }
    const std::optional<Notice> box = core.notices().takeNext();
    QVERIFY(box);
    QCOMPARE(box->kind, Notice::Kind::SettingsFailure);
    QVERIFY2(box->text.startsWith(u"Не удалось записать файл автозапуска"), qPrintable(box->text));
    QVERIFY(!core.programFlags().Autorun);
    QVERIFY(!loadSettings(rig.paths.IniFileName, Now.date()).settings.Autorun);
    QVERIFY(rig.log.last().startsWith(u"Autorun not changed: Не удалось"));

    core.endProgramSetup(ProgramFlags{false, true});
    QVERIFY(QFile::exists(SystemAutorun::entryFile()));
    QVERIFY(core.programFlags().Autorun);
}

void ProgramCoreTest::programSetup_fileRefuses_autorunStaysAsRegistered_data() {
    QTest::addColumn<bool>("registered");
    QTest::newRow("ticked: not registered, stays unticked") << false;
    QTest::newRow("unticked: still registered, stays ticked") << true;
}

// The configuration file refuses the flags: the system is not changed, and Autorun goes on saying
// what is registered, for the dialog's next showing and for the close.
void ProgramCoreTest::programSetup_fileRefuses_autorunStaysAsRegistered() {
    QFETCH(bool, registered);
    CoreRig rig(registered ? "[Settings]\r\nAutorun=1\r\n" : "");
    qputenv(SystemAutorun::FolderVariable, rig.dir.filePath("autostart").toLocal8Bit());
    const auto unset = qScopeGuard([] { qunsetenv(SystemAutorun::FolderVariable); });
    if (registered)
        CoreRig::writeFile(SystemAutorun::entryFile(), "[Desktop Entry]\n");
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    QVERIFY(QFile::remove(rig.paths.IniFileName) || !QFile::exists(rig.paths.IniFileName));
    QVERIFY(QDir().mkpath(rig.paths.IniFileName)); // its name is taken by a folder

    core.endProgramSetup(ProgramFlags{true, !registered});

    QCOMPARE(core.programFlags().Autorun, registered);
    QCOMPARE(core.settings().Autorun, registered);
    QCOMPARE(QFile::exists(SystemAutorun::entryFile()), registered);
    const std::optional<Notice> box = core.notices().takeNext();
    QVERIFY(box);
    QCOMPARE(box->kind, Notice::Kind::SettingsFailure);
    QVERIFY2(box->text.contains(QDir::toNativeSeparators(rig.paths.IniFileName)),
             qPrintable(box->text));
}

// Weighings that left the ring unread and a counter that went back each get their box, and status
// panel 1 shows the newest of them until the operator has closed every box of its kind; a storage
// failure's words follow the same rule.
void ProgramCoreTest::missedWeighings_boxAndStatusPanelUntilSeen() {
    CoreRig rig("[Settings]\r\nAutoscan=1\r\n");
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    OperatorNotices& notices = core.notices();

    emit core.poll().weighingsMissed(101, 120);
    QCOMPARE(rig.view.linkNotices.last(), missedWeighingsStatusText(101, 120));
    std::optional<Notice> box = notices.takeNext();
    QVERIFY(box);
    QCOMPARE(box->kind, Notice::Kind::WeighingsMissed);
    QCOMPARE(box->text, missedWeighingsText(101, 120));
    QVERIFY(box->text.contains(QStringLiteral("№ 101–120 (20)")));

    // While that box is open the terminal's counter goes back, and a weighing cannot be stored.
    emit core.poll().counterWentBack(160, 0);
    emit core.poll().storageFailed(QStringLiteral("Database: weighing 1 not stored: disk full"),
                                   notStoredText(1, {}), notStoredStatusText(1));
    QCOMPARE(rig.view.linkNotices.last(), notStoredStatusText(1));
    notices.closed(); // the first box: one of its kind still waits, so its words stay
    QCOMPARE(rig.view.linkNotices.last(), notStoredStatusText(1));

    box = notices.takeNext();
    QCOMPARE(box->text, counterWentBackText(160, 0));
    notices.closed();
    QCOMPARE(rig.view.linkNotices.last(), notStoredStatusText(1));
    box = notices.takeNext();
    QCOMPARE(box->kind, Notice::Kind::StorageFailure);
    QCOMPARE(box->details, QStringLiteral("Database: weighing 1 not stored: disk full"));
    notices.closed();
    QCOMPARE(rig.view.linkNotices.last(), QString());
}

// A terminal that loses weighings again and again while nobody reads the screen fills one box,
// not a queue without end; the log has every gap.
void ProgramCoreTest::missedWeighings_manyGapsFillOneWaitingBox() {
    OperatorNotices notices;
    for (quint32 i = 0; i < 100; ++i)
        notices.post(
            {Notice::Kind::WeighingsMissed, {}, missedWeighingsText(i * 100 + 1, i * 100 + 50)});
    const std::optional<Notice> box = notices.takeNext();
    QVERIFY(box);
    QVERIFY(!notices.hasWaiting());
    QCOMPARE(box->text.count(QStringLiteral("не прочитаны")), OperatorNotices::MaxMissedInOneBox);
    QVERIFY(box->text.endsWith(QStringLiteral("записаны в журнал log.txt.")));
    // A gap found while that box is open gets a box of its own after it.
    notices.post({Notice::Kind::WeighingsMissed, {}, missedWeighingsText(20001, 20002)});
    notices.closed();
    QCOMPARE(notices.takeNext()->text, missedWeighingsText(20001, 20002));
}

// Values out of their ranges fall back to their defaults, each with one log line naming the key;
// a main window placed off every screen comes back onto one; the close then writes what is used.
void ProgramCoreTest::startUp_valuesOutOfRange_defaultsAndOneLogLineEach() {
    CoreRig rig("[Settings]\r\nAutoscan=1\r\nSendInterval=0\r\nBaudrate=-1\r\nComport=3\r\n"
                "[MainWindow]\r\nLeft=5000\r\nTop=-3000\r\nWidth=900\r\nHeight=99999999\r\n"
                "[Font]\r\nSize=300\r\n[ExtButton2]\r\nCommand=24\r\nAlarmMinutes=60\r\n");
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());

    const QStringList corrections =
        rig.log.filter(QRegularExpression(QStringLiteral("^Settings: ")));
    const QStringList keys{"[Settings] Baudrate = -1", "[Settings] SendInterval = 0",
                           "[MainWindow] Height = 99999999", "[Font] Size = 300",
                           "[MainWindow] places the window off every screen"};
    QCOMPARE(corrections.size(), keys.size());
    for (int i = 0; i < keys.size(); ++i)
        QVERIFY2(corrections[i].startsWith(QStringLiteral("Settings: ") + keys[i]),
                 qPrintable(corrections[i]));
    QCOMPARE(rig.timers.interval(PollTimer::TimerSend), 250);
    QCOMPARE(rig.port.openCalls().at(0).baudRate, 9600);
    QCOMPARE(rig.port.openCalls().at(0).line, PortFactory::defaultPortName(3));
    // On the screen, at its default place, with the width it had and the default height.
    QCOMPARE(rig.view.window.MainWindow, (WindowBounds{106, 192, 900, 480}));

    core.closeProgram();
    const AppSettings saved = loadSettings(rig.paths.IniFileName, Now.date()).settings;
    QCOMPARE(saved.Port.SendInterval, 250);
    QCOMPARE(saved.Port.BaudrateIndex, 1);
    QCOMPARE(saved.Buttons[1].Command, 24);               // kept: the button is disabled instead
    QCOMPARE(saved.Buttons[1].AlarmMinutes, quint16(60)); // kept: it never matches the clock
    QCOMPARE(saved.ComponentsFont.Size, 10);
}

// The configuration file stops taking [ID] ID_old: one log line, one box and the words in status
// panel 1 for the whole episode; the weighings themselves are stored all the same.
void ProgramCoreTest::storedCounterNotWritten_toldOncePerEpisode() {
    CoreRig rig("[Settings]\r\nAutoscan=1\r\n");
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    QVERIFY(QFile::remove(rig.paths.IniFileName));
    QVERIFY(QDir().mkpath(rig.paths.IniFileName)); // its name is taken by a folder

    FakeTerminal terminal;
    terminal.setCounters(2, 3); // three weighings, the newest in slot 2
    const auto exchange = [&] {
        rig.port.clearWritten();
        core.poll().sendNextRequest();
        rig.port.feed(terminal.reply(rig.port.written()));
        core.poll().finishReply();
    };
    core.poll().rereadComponentTotals(); // nothing is due: straight from the weight to the counters
    PollCycleState state = core.poll().state();
    state.TotalsDirty = false;
    state.PollCycleCount = 7;
    core.poll().restoreState(state);
    // The weight, the counters, the slot before the oldest, the three slots, the counters again.
    for (int i = 0; i < 7; ++i)
        exchange();
    QCOMPARE(core.table().file().totalRowCount().value, 3);

    QCOMPARE(rig.log.filter(QStringLiteral("ID_old")).size(), 1);
    QVERIFY(rig.log.last().startsWith(QStringLiteral("Settings: [ID] ID_old = 1 not written to")));
    const std::optional<Notice> box = core.notices().takeNext();
    QVERIFY(box);
    QCOMPARE(box->kind, Notice::Kind::SettingsWriteFailure);
    QVERIFY(box->text.contains(QDir::toNativeSeparators(rig.paths.IniFileName)));
    QVERIFY(!core.notices().takeNext());
    QCOMPARE(rig.view.linkNotices.last(), QStringLiteral("Файл настроек не записывается"));
    core.notices().closed();
    QCOMPARE(rig.view.linkNotices.last(), QString());
}

// A table whose rows cannot be counted shows an unknown count, never a count of 0; the log says
// why once while it lasts, and again when it comes back.
void ProgramCoreTest::recordCount_unknownWhenTheTableCannotBeCounted() {
    CoreRig rig;
    ProgramCore& core = rig.make();
    QCOMPARE(core.Start(), QString());
    const auto failures = [&rig] { return rig.log.filter(u"cannot count the weighings").size(); };
    core.table().file().Close();
    core.store().showRecordCount(340);
    QCOMPARE(rig.view.calls.last(), QStringLiteral("setRecordCountText ?/340"));
    core.store().showRecordCount(341);
    QCOMPARE(failures(), 1);
    QVERIFY2(rig.log.last().startsWith(u"Database: Weighings table \""),
             qPrintable(rig.log.last()));

    QVERIFY(core.table().file().Open().ok());
    core.store().showRecordCount(342);
    QCOMPARE(rig.view.calls.last(), QStringLiteral("setRecordCountText 0/342"));
    core.table().file().Close();
    core.store().showRecordCount(343);
    QCOMPARE(failures(), 2);
}

QTEST_GUILESS_MAIN(ProgramCoreTest)
#include "tst_programcore.moc"
