// The collector against the terminal simulator: kdm-collector collecting with no window, a second
// one refused, garbage on its socket refused with the collector serving on; a window in this
// process attached to it, showing the live weight, sending a button's command and the port's
// settings; the collector killed mid-weighing and started again, with every weighing once and
// the window back by itself; a window process killed with collection going on; the table held by
// a reader and locked by a writer while weighings are stored; the collector stopped and started
// again with a backlog for the central server, which then gets every weighing once.
#include "collectorprocess.h"
#include "e2e_support.h"
#include "support/boxcloser.h"
#include "support/mainwindowrig.h"

#include "central/pgcluster.h"
#include "charts/ttrendpanel.h"
#include "collector/collectorclient.h"
#include "collector/remotecore.h"
#include "platform/localsocket.h"
#include "shell/statuspanels.h"
#include "shell/tstatusbar.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

using namespace e2e;

namespace {

// A connection of the test's own to the table file, as another program would open it.
class TableHolder {
public:
    TableHolder(const QString& path, bool readOnly)
        : m_name(QStringLiteral("holder_%1").arg(++serial())) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY")
                                      : QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        m_open = db.open();
    }
    ~TableHolder() {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (db.isOpen()) {
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    bool isOpen() const { return m_open; }
    bool exec(const QString& sql) {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        const bool done = query.exec(sql);
        query.finish();
        return done;
    }
    // The rows this connection sees, -1 when it cannot read them.
    qint64 rowCount() {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        const qint64 count =
            query.exec(QStringLiteral("SELECT count(*) FROM weights_data")) && query.next()
                ? query.value(0).toLongLong()
                : -1;
        query.finish();
        return count;
    }

private:
    static int& serial() {
        static int value = 0;
        return value;
    }
    QString m_name;
    bool m_open = false;
};

// A line with the simulator, a data folder for the collector and the truth file.
struct Line {
    QTemporaryDir dir;
    QTemporaryDir windowDir;
    SimPair sim;
    QString folder() const { return dir.path() + QStringLiteral("/line1"); }
    QString truth() const { return dir.filePath(QStringLiteral("truth.jsonl")); }
    QString dbFile() const { return folder() + QStringLiteral("/db/weights_data.DB"); }
    QString iniFile() const { return folder() + QStringLiteral("/kdm.ini"); }

    quint32 initialCounter = 0;

    // extraIni: sections added to the collector's kdm.ini.
    QString setUp(quint32 counter, const QByteArray& extraIni = {}) {
        initialCounter = counter;
        if (const QString why = SimPair::unavailableReason(); !why.isEmpty())
            return why;
        if (!QFileInfo::exists(collectorProgram()))
            return QStringLiteral("kdm-collector is not built");
        QDir().mkpath(folder());
        if (!sim.start({QStringLiteral("--counter"), QString::number(counter),
                        QStringLiteral("--truth"), truth()}))
            return QStringLiteral("the simulator did not start: ") + sim.log();
        QFile ini(iniFile());
        if (!ini.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write kdm.ini");
        ini.write("[Ports]\r\nCOM1=" + sim.device().toUtf8() +
                  "\r\n[Settings]\r\nAutoscan=1\r\nSendInterval=" +
                  QByteArray::number(SendIntervalMs) + "\r\n" + extraIni);
        return {};
    }

    quint32 newestNumber() const {
        const QList<TruthRecord> lines = readTruthRecords(truth());
        return lines.isEmpty() ? 0 : lines.last().number;
    }
    bool caughtUp() const {
        const TableLook look = lookAtTable(dbFile());
        return look.ok() && look.last() && look.last()->id == qint64(newestNumber());
    }
    // Every weighing the simulator recorded is in the table exactly once.
    QStringList faults() const {
        QStringList problems;
        const TruthMap truthMap = readTruth(truth(), {}, &problems);
        const TableLook look = lookAtTable(dbFile());
        if (!look.ok())
            return {look.error};
        // The ring's weighings from before the first start need not all be read: only what was
        // recorded from then on must all be there (and whatever is there must be right).
        std::set<TruthKey> mayBeMissing;
        for (const auto& [key, weighing] : truthMap) {
            if (key.second <= initialCounter)
                mayBeMissing.insert(key);
        }
        const QDate today = QDate::currentDate();
        return problems + compareWithTruth(look.rows, truthMap, mayBeMissing, {}, today.addDays(-1),
                                           today.addDays(1));
    }
};

// The main window of this process attached to the collector of `folder`.
struct AttachedWindow {
    AttachedWindow(const QString& folder, const QString& windowFolder) {
        const ProgramPaths paths = dataFolderPaths(collectorProgram(), folder);
        form = std::make_unique<TMainForm>([&](ProgramView& view, QObject* parent) {
            remote = new RemoteCore(paths, windowFolder, view, parent);
            return remote;
        });
        form->setPortSettingsForm(new TCOMportSettingsForm(form.get()));
        form->setButtonsSetupForm(new TFormButtonsSetup(form->toolBarIcons(), form.get()));
        form->setIOForm(new TIOForm(form.get()));
    }
    ~AttachedWindow() { form->close(); }
    bool start() {
        if (!form->initialise().isEmpty())
            return false;
        form->show();
        return QTest::qWaitForWindowExposed(form.get());
    }
    QString weight() const {
        return form->findChild<QLabel*>(QStringLiteral("LabelWeight"))->text();
    }
    int trendReadings() const { return form->findChild<TTrendPanel*>()->buffer().size(); }
    QString linkPanel() const {
        return form->findChild<TStatusBar*>()->panelText(StatusPanel::Link);
    }

    RemoteCore* remote = nullptr;
    std::unique_ptr<TMainForm> form;
};

} // namespace

class CollectorTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { clearApplicationExit(); }

    void collector_collectsWithNoWindow_refusesASecond_andSurvivesGarbage() {
        Line line;
        if (const QString why = line.setUp(12); !why.isEmpty())
            QSKIP(qPrintable(why));
        CollectorProcess collector(line.folder());
        QVERIFY2(collector.start(), collector.diagnostics());
        for (int i = 0; i < 5; ++i)
            QVERIFY(line.sim.control(QStringLiteral("weigh")).startsWith(u"done"));
        QVERIFY2(waitUntil([&] { return line.caughtUp(); }), collector.diagnostics());

        // One collector per folder.
        QProcess second;
        second.start(collectorProgram(), {QStringLiteral("--data"), line.folder()});
        QVERIFY(second.waitForFinished(PatienceMs));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(second.readAllStandardError().contains("another collector runs for"),
                 collector.diagnostics());

        // A peer that sends what no window sends is closed; the collector serves on.
        QString error;
        LocalConnection* garbage =
            LocalConnection::connectTo(localChannelAddress(line.folder()), error);
        QVERIFY2(garbage, qPrintable(error));
        QSignalSpy closed(garbage, &LocalConnection::closed);
        garbage->write(QByteArray("\xff\xff\xff\xff garbage", 13));
        QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), PatienceMs);
        delete garbage;
        QVERIFY(collector.isRunning());
        CollectorClient client;
        QSignalSpy state(&client, &CollectorClient::stateReceived);
        client.start(line.folder(), {{QLatin1StringView("program"), QStringLiteral("test")},
                                     {QLatin1StringView("user"), QStringLiteral("test")}});
        QTRY_VERIFY_WITH_TIMEOUT(!state.isEmpty(), PatienceMs);
        QVERIFY(state.first().first().value<QCborMap>().contains(QLatin1StringView("weight")));
        client.stop();

        QVERIFY(line.sim.control(QStringLiteral("weigh")).startsWith(u"done"));
        QVERIFY2(waitUntil([&] { return line.caughtUp(); }), collector.diagnostics());
        QVERIFY2(collector.terminate(), collector.diagnostics());
        const QByteArray log = CollectorProcess::readFile(line.folder() + "/log.txt");
        QVERIFY(log.contains("* Program exit."));
        const QStringList faults = line.faults();
        QVERIFY2(faults.isEmpty(), faultReport(faults));
    }

    void window_attaches_showsWeight_sendsCommand_setsPort() {
        Line line;
        if (const QString why = line.setUp(3); !why.isEmpty())
            QSKIP(qPrintable(why));
        CollectorProcess collector(line.folder());
        QVERIFY2(collector.start(), collector.diagnostics());
        BoxCloser boxes;
        AttachedWindow window(line.folder(), line.windowDir.path());
        QVERIFY(window.start());
        QTRY_VERIFY_WITH_TIMEOUT(window.remote->isAttached(), PatienceMs);
        QVERIFY(window.form->windowTitle().endsWith(QStringLiteral("line1")));

        QVERIFY(line.sim.control(QStringLiteral("weight 321.5")).startsWith(u"done"));
        QTRY_VERIFY_WITH_TIMEOUT(window.weight().contains(QStringLiteral("321")), PatienceMs);
        // The live trend under it is fed from the collector's readings as well.
        QTRY_VERIFY_WITH_TIMEOUT(window.trendReadings() > 1, PatienceMs);

        window.form->findChild<QAction*>(QStringLiteral("tbex1"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(line.sim.log().contains(u"command 0x0001: start input 1;"),
                                 PatienceMs);
        // The collector's box for the command reaches the window.
        QTRY_VERIFY_WITH_TIMEOUT(
            boxes.texts.filter(QStringLiteral("успешно выполнена")).size() == 1, PatienceMs);

        // The port dialog's choice is the collector's to apply and keep.
        whenModal(QStringLiteral("COMportSettingsForm"), [](QDialog& dialog) {
            child<QLineEdit>(dialog, "eDeviceNum")->setText(QStringLiteral("2"));
            QTest::mouseClick(child<QPushButton>(dialog, "ButtonOk"), Qt::LeftButton);
        });
        window.form->findChild<QAction*>(QStringLiteral("mSetupCom"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(
            CollectorProcess::readFile(line.iniFile()).contains("DeviceNumber=2"), PatienceMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            window.weight() == QStringLiteral("--") ||
                !window.form->findChild<QLabel*>(QStringLiteral("LabelWeight"))->isEnabled(),
            PatienceMs);
    }

    void collectorKilledMidWeighing_everyWeighingOnce_windowBackByItself() {
        Line line;
        if (const QString why = line.setUp(20); !why.isEmpty())
            QSKIP(qPrintable(why));
        auto collector = std::make_unique<CollectorProcess>(line.folder());
        QVERIFY2(collector->start(), collector->diagnostics());
        BoxCloser boxes;
        AttachedWindow window(line.folder(), line.windowDir.path());
        QVERIFY(window.start());
        QTRY_VERIFY_WITH_TIMEOUT(window.remote->isAttached(), PatienceMs);
        QSignalSpy tableChanged(window.remote, &CoreAccess::tableChanged);

        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 4; ++i)
                QVERIFY(line.sim.control(QStringLiteral("weigh")).startsWith(u"done"));
            // Killed while the weighings are being read.
            collector->kill();
            QTRY_COMPARE_WITH_TIMEOUT(window.linkPanel(), RemoteCore::unavailableText(),
                                      PatienceMs);
            QVERIFY(line.sim.control(QStringLiteral("weigh")).startsWith(u"done"));
            collector = std::make_unique<CollectorProcess>(line.folder());
            QVERIFY2(collector->start(), collector->diagnostics());
            QTRY_VERIFY_WITH_TIMEOUT(window.remote->isAttached(), PatienceMs);
            QTRY_VERIFY_WITH_TIMEOUT(window.linkPanel() != RemoteCore::unavailableText(),
                                     PatienceMs);
        }
        QVERIFY2(waitUntil([&] { return line.caughtUp(); }), collector->diagnostics());
        // The window's grid was told of the rows the collector stored.
        QTRY_VERIFY_WITH_TIMEOUT(!tableChanged.isEmpty(), PatienceMs);
        QVERIFY2(collector->terminate(), collector->diagnostics());
        const QStringList faults = line.faults();
        QVERIFY2(faults.isEmpty(), faultReport(faults));
    }

    void windowKilled_collectionGoesOn_newClientServed() {
        Line line;
        if (const QString why = line.setUp(5); !why.isEmpty())
            QSKIP(qPrintable(why));
        CollectorProcess collector(line.folder());
        QVERIFY2(collector.start(), collector.diagnostics());
        const QString log = line.folder() + QStringLiteral("/log.txt");
        WindowProcess window(line.folder(), line.windowDir.path());
        QVERIFY(window.start());
        QVERIFY2(waitUntil([&] {
                     return CollectorProcess::readFile(log).contains(
                         "Collector link: window attached");
                 }),
                 collector.diagnostics() + "\n--- window ---\n" +
                     CollectorProcess::readFile(window.output()).right(3000));
        QVERIFY(line.sim.control(QStringLiteral("weigh")).startsWith(u"done"));

        window.kill();
        QVERIFY2(waitUntil([&] {
                     return CollectorProcess::readFile(log).contains(
                         "Collector link: window detached");
                 }),
                 collector.diagnostics());
        for (int i = 0; i < 6; ++i)
            QVERIFY(line.sim.control(QStringLiteral("weigh")).startsWith(u"done"));
        QVERIFY2(waitUntil([&] { return line.caughtUp(); }), collector.diagnostics());
        QVERIFY(collector.isRunning());

        CollectorClient client;
        QSignalSpy state(&client, &CollectorClient::stateReceived);
        client.start(line.folder(), {{QLatin1StringView("program"), QStringLiteral("test")},
                                     {QLatin1StringView("user"), QStringLiteral("test")}});
        QTRY_VERIFY_WITH_TIMEOUT(!state.isEmpty(), PatienceMs);
        QVERIFY(state.first().first().value<QCborMap>().contains(QLatin1StringView("weight")));
        client.stop();

        QVERIFY2(collector.terminate(), collector.diagnostics());
        const QStringList faults = line.faults();
        QVERIFY2(faults.isEmpty(), faultReport(faults));
    }

    void tableHeldByReaderAndLockedByWriter_collectorStoresEveryWeighingOnce() {
        Line line;
        if (const QString why = line.setUp(7); !why.isEmpty())
            QSKIP(qPrintable(why));
        CollectorProcess collector(line.folder());
        QVERIFY2(collector.start(), collector.diagnostics());
        for (int i = 0; i < 2; ++i)
            QVERIFY(line.sim.control(QStringLiteral("weigh")).startsWith(u"done"));
        QVERIFY2(waitUntil([&] { return line.caughtUp(); }), collector.diagnostics());

        // A reader's open transaction across several stored weighings: WAL keeps its snapshot
        // and the collector's commits go on beside it.
        {
            TableHolder reader(line.dbFile(), true);
            QVERIFY(reader.isOpen());
            QVERIFY(reader.exec(QStringLiteral("BEGIN")));
            const qint64 seen = reader.rowCount();
            QVERIFY(seen > 0);
            for (int i = 0; i < 3; ++i)
                QVERIFY(line.sim.control(QStringLiteral("weigh")).startsWith(u"done"));
            QVERIFY2(waitUntil([&] { return line.caughtUp(); }), collector.diagnostics());
            QCOMPARE(reader.rowCount(), seen);
            QVERIFY(reader.exec(QStringLiteral("COMMIT")));
        }

        // A writer that keeps the lock for longer than the collector waits for it: the weighing
        // it could not store is not counted, and is stored once the lock is gone.
        const QString log = line.folder() + QStringLiteral("/log.txt");
        {
            TableHolder locker(line.dbFile(), false);
            QVERIFY(locker.isOpen());
            QVERIFY(locker.exec(QStringLiteral("BEGIN IMMEDIATE")));
            const TableLook before = lookAtTable(line.dbFile());
            QVERIFY(before.last());
            const qint64 next = before.last()->id + 1;
            for (int i = 0; i < 3; ++i)
                QVERIFY(line.sim.control(QStringLiteral("weigh")).startsWith(u"done"));
            QVERIFY2(waitUntil([&] {
                         return CollectorProcess::readFile(log).contains(
                             QByteArray("Database: weighing ") + QByteArray::number(next) +
                             " not stored");
                     }),
                     collector.diagnostics());
            QCOMPARE(lookAtTable(line.dbFile()).rows.size(), before.rows.size());
            QVERIFY(locker.exec(QStringLiteral("ROLLBACK")));
        }
        for (int i = 0; i < 2; ++i)
            QVERIFY(line.sim.control(QStringLiteral("weigh")).startsWith(u"done"));
        QVERIFY2(waitUntil([&] { return line.caughtUp(); }), collector.diagnostics());
        QVERIFY(CollectorProcess::readFile(log).contains("Database: weighings stored again."));
        QVERIFY(collector.isRunning());
        QVERIFY2(collector.terminate(), collector.diagnostics());
        const QStringList faults = line.faults();
        QVERIFY2(faults.isEmpty(), faultReport(faults));
    }

    void centralBacklog_collectorRestarted_forwardsEveryWeighingOnce() {
        PgCluster pg;
        if (const QString error = pg.start(); !error.isEmpty())
            QSKIP(qPrintable(error));
        Line line;
        const QByteArray central = QStringLiteral("[Central]\r\nEnabled=1\r\nHost=127.0.0.1\r\n"
                                                  "Port=%1\r\nDatabase=kdm\r\nUser=kdm\r\n"
                                                  "Station=line1\r\nSslMode=disable\r\n")
                                       .arg(pg.port())
                                       .toUtf8();
        if (const QString why = line.setUp(9, central); !why.isEmpty())
            QSKIP(qPrintable(why));
        const auto centralCount = [&] {
            return pg.value(QStringLiteral("SELECT count(*) FROM kdm_weighings")).toInt();
        };
        auto collector = std::make_unique<CollectorProcess>(line.folder());
        QVERIFY2(collector->start(), collector->diagnostics());
        for (int i = 0; i < 3; ++i)
            QVERIFY(line.sim.control(QStringLiteral("weigh")).startsWith(u"done"));
        QVERIFY2(waitUntil([&] { return line.caughtUp(); }), collector->diagnostics());
        QVERIFY2(
            waitUntil([&] { return centralCount() == lookAtTable(line.dbFile()).rows.size(); }),
            collector->diagnostics());

        // The server down: the weighings are stored and wait for it; the collector stopped in
        // order with its backlog, weighings recorded while it is away, then started again.
        QVERIFY(pg.stopServer());
        for (int i = 0; i < 4; ++i)
            QVERIFY(line.sim.control(QStringLiteral("weigh")).startsWith(u"done"));
        QVERIFY2(waitUntil([&] { return line.caughtUp(); }), collector->diagnostics());
        QVERIFY2(collector->terminate(), collector->diagnostics());
        for (int i = 0; i < 2; ++i)
            QVERIFY(line.sim.control(QStringLiteral("weigh")).startsWith(u"done"));
        collector = std::make_unique<CollectorProcess>(line.folder());
        QVERIFY2(collector->start(), collector->diagnostics());
        QVERIFY(line.sim.control(QStringLiteral("weigh")).startsWith(u"done"));
        QVERIFY2(waitUntil([&] { return line.caughtUp(); }), collector->diagnostics());
        QVERIFY(pg.startServer());

        // The central table then holds the local table's rows, each number once, each weight the
        // same.
        const TableLook look = lookAtTable(line.dbFile());
        QVERIFY2(look.ok(), qPrintable(look.error));
        QVERIFY2(waitUntil([&] { return centralCount() == look.rows.size(); }),
                 qPrintable(QStringLiteral("central rows: %1 of %2\n")
                                .arg(centralCount())
                                .arg(look.rows.size()) +
                            QString::fromUtf8(collector->diagnostics())));
        QVERIFY(pg.psql(QStringLiteral("SELECT number, weight FROM kdm_weighings WHERE station = "
                                       "'line1' AND deleted_at IS NULL")));
        QMap<qint64, QList<double>> centralWeights;
        for (const QString& row : pg.output().split(u'\n', Qt::SkipEmptyParts))
            centralWeights[row.section(u'|', 0, 0).toLongLong()].append(
                row.section(u'|', 1, 1).toDouble());
        QCOMPARE(centralWeights.size(), look.rows.size());
        for (const TableRow& row : look.rows) {
            const QList<double> weights = centralWeights.value(row.id);
            QVERIFY2(weights.size() == 1 && sameDouble(weights.first(), row.weight.toDouble()),
                     qPrintable(QStringLiteral("weighing %1: %2 central rows")
                                    .arg(row.id)
                                    .arg(weights.size())));
        }
        QVERIFY2(collector->terminate(), collector->diagnostics());
        const QByteArray log = CollectorProcess::readFile(line.folder() + "/log.txt");
        QVERIFY(log.contains("server unavailable"));
        QVERIFY(log.contains("server available again"));
        const QStringList faults = line.faults();
        QVERIFY2(faults.isEmpty(), faultReport(faults));
    }
};

QTEST_MAIN(CollectorTest)
#include "tst_collector.moc"
