// Who may do what through a collector: each window's request checked against the role its
// account's groups give now; an allowed one carried out and recorded under that account, a refused
// one answered in Russian with the group that would allow it and recorded as refused.
#include "support/faketerminalline.h"
#include "support/pollcycle_fakes.h"

#include "base/appinfo.h"
#include "base/profilefile.h"
#include "collector/collector.h"
#include "collector/collectorcodec.h"
#include "gateway/modbustcpserver.h"
#include "gateway/mqttpublisher.h"
#include "weighings/sealkey.h"
#include "weighings/weighingstable.h"

#include <QDir>
#include <QRegularExpression>

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace F = CollectorField;
using A = CollectorRequest::Action;

// Declaring the enum as a metatype lets QTest::addColumn and QFETCH carry it in the data table.
Q_DECLARE_METATYPE(CollectorRequest::Action)

namespace {

const RoleGroups Groups;

// The name, the id text and the two false flags are the same for every call; only the groups vary
// between tests.
SystemAccount person(const QStringList& groups) {
    return {QStringLiteral("petrov"), QStringLiteral("uid 1201"), groups, false, false};
}

// A collector on a fake port in a temporary folder, its windows' accounts made up by the test.
struct AccessRig {
    // The collector gets the fake port and timers, and its log lines are dropped. Its account
    // resolver ignores the peer credentials and returns whatever `account` holds at that moment. A
    // test can therefore change who is asking between two requests.
    explicit AccessRig(const QString& folder)
        : paths(dataFolderPaths(QStringLiteral("/opt/kdm/kdm-collector"), folder)) {
        ProgramCoreSeams seams;
        seams.port = &port;
        seams.timers = &timers;
        seams.writeLog = [](const QString&) {};
        collector = std::make_unique<Collector>(paths, seams);
        collector->setAccountResolver([this](const PeerCredentials&) { return account; });
    }
    // Closing here is what writes the stop record that startAndStopAreTheService reads after the
    // rig's scope ends.
    ~AccessRig() { collector->close(); }

    // The pid and uid are fixed. They only reach the resolver, which ignores them.
    QCborMap ask(const CollectorRequest& request) {
        PeerCredentials peer;
        peer.pid = 4711;
        peer.uid = 1201;
        return collector->handleRequest(1, peer, encodeRequest(request));
    }
    // The trail's last record: action, account, role, result.
    QStringList lastRecord() {
        // The record has the highest seq, so it is the newest. The list stays empty when the trail
        // has no records.
        QStringList record;
        collector->core().table().file().connection().execute(
            QStringLiteral("SELECT action, account, role, result FROM kdm_audit "
                           "ORDER BY seq DESC LIMIT 1"),
            {}, [&](QSqlQuery& query) {
                if (query.next())
                    for (int i = 0; i < 4; ++i)
                        record << query.value(i).toString();
            });
        return record;
    }

    // Members are destroyed in reverse order and `collector` is declared last. It therefore goes
    // first, while the port, timers and account it points at still exist.
    ProgramPaths paths;
    FakeTerminalLine port;
    FakePollTimers timers;
    SystemAccount account;
    std::unique_ptr<Collector> collector;
};

} // namespace

class CollectorAccessTest : public QObject {
    Q_OBJECT

private slots:
    void actionByRole_data();
    void actionByRole();
    void membershipCountsAtTheNextRequest();
    void vanishedAccountRefused();
    void startAndStopAreTheService();
    void filesKeptFromTheGroup();
    void gatewaySetup_writtenRecordedAndApplied();
};

// Each of the six actions gives three rows, 18 cases in all. An account in kdm alone is refused
// every action. Operators are refused only the administer actions, and admins are refused nothing.
void CollectorAccessTest::actionByRole_data() {
    QTest::addColumn<A>("action");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QString>("refusal"); // empty: allowed
    QTest::addColumn<QString>("recorded");

    const QStringList watch{QStringLiteral("kdm")};
    const QStringList operate{QStringLiteral("kdm"), QStringLiteral("kdm-operators")};
    const QStringList administer{QStringLiteral("kdm"), QStringLiteral("kdm-admins")};
    // The leading space joins this to the action's words. For example, the port row's refusal is
    // "Изменение настройки порта доступно группе kdm-admins."
    const QString operators = QStringLiteral(" доступно группе kdm-operators.");
    const QString admins = QStringLiteral(" доступно группе kdm-admins.");

    struct Row {
        const char* name;
        A action;
        QString text;     // the action's words in a refusal
        QString recorded; // what an allowed one records
        bool administer;  // else operate
    };
    const Row rows[] = {
        {"collection", A::Collection, QStringLiteral("Включение и выключение опроса"),
         QStringLiteral("collection.on"), false},
        {"reread totals", A::RereadTotals, QStringLiteral("Обновление данных терминала"),
         QStringLiteral("totals.reread"), false},
        {"autostart", A::Autostart, QStringLiteral("Изменение автоматического запуска опроса"),
         QStringLiteral("setting.change"), false},
        {"port", A::PortSetup, QStringLiteral("Изменение настройки порта"),
         QStringLiteral("setting.change"), true},
        {"delete rows", A::DeleteRows, QStringLiteral("Удаление отвесов"),
         QStringLiteral("weighing.delete"), true},
        {"servers", A::GatewaySetup,
         QStringLiteral("Изменение настройки серверов Modbus TCP и MQTT"),
         QStringLiteral("setting.change"), true},
    };
    for (const Row& row : rows) {
        const QString needs = row.text + (row.administer ? admins : operators);
        QTest::addRow("%s by watch", row.name) << row.action << watch << needs << QString();
        QTest::addRow("%s by operate", row.name)
            << row.action << operate << (row.administer ? needs : QString()) << row.recorded;
        QTest::addRow("%s by administer", row.name)
            << row.action << administer << QString() << row.recorded;
    }
}

void CollectorAccessTest::actionByRole() {
    QFETCH(A, action);
    QFETCH(QStringList, groups);
    QFETCH(QString, refusal);
    QFETCH(QString, recorded);

    // A fresh folder per row keeps each case's audit trail and table apart, so lastRecord sees
    // only this case's request.
    QTemporaryDir folder;
    AccessRig rig(folder.path());
    QCOMPARE(rig.collector->start(), QString());
    // One real weighing is appended so that the DeleteRows case has an existing row id to delete.
    const TableResult<qint64> row = rig.collector->core().table().writer().appendWeighing(
        WeighingRow{QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC), 12.5, 1, 1,
                    QDate(2024, 5, 1)},
        1);
    QVERIFY(row.ok());

    // One request carries the fields of every action at once, so the same body serves whichever
    // action the row names. The port interval and the Modbus idle timeout are raised so that they
    // differ from the current settings.
    CollectorRequest request;
    request.action = action;
    request.on = true;
    request.port = rig.collector->core().poll().portSettings();
    request.port.SendInterval += 100;
    request.rowids = {row.value};
    request.reason = QStringLiteral("двойной отвес");
    request.gateway = rig.collector->core().gatewaySettings();
    request.gateway.modbus.IdleTimeout += 5;
    rig.account = person(groups);
    const QCborMap answer = rig.ask(request);

    // The expected role comes from the same account and RoleGroups the collector uses, not from a
    // fixed string.
    const QString role = accessRoleCode(roleOf(rig.account, Groups));
    if (refusal.isEmpty()) {
        QCOMPARE(answerError(answer), QString());
        // An allowed action leaves the result column empty.
        QCOMPARE(rig.lastRecord(), (QStringList{recorded, QStringLiteral("petrov"), role, {}}));
    } else {
        QCOMPARE(answerError(answer), refusal);
        // A refusal is recorded as access.refused with the refusal text in the result column.
        QCOMPARE(rig.lastRecord(), (QStringList{QStringLiteral("access.refused"),
                                                QStringLiteral("petrov"), role, refusal}));
    }
    // The window is told what it may not do, with the same words, for its menus.
    const WindowAccess access = decodeAccess(answer.value(F::Access));
    QCOMPARE(access.account, QStringLiteral("petrov"));
    QCOMPARE(
        access.permission(requestAccess(request, rig.collector->core().buttonRecords())).reason,
        refusal);
}

void CollectorAccessTest::membershipCountsAtTheNextRequest() {
    QTemporaryDir folder;
    AccessRig rig(folder.path());
    QCOMPARE(rig.collector->start(), QString());
    CollectorRequest reread;
    reread.action = A::RereadTotals;

    rig.account = person({QStringLiteral("kdm")});
    QVERIFY(!answerError(rig.ask(reread)).isEmpty());
    // Added to the operators while the window stays attached.
    rig.account.groups << QStringLiteral("kdm-operators");
    QCOMPARE(answerError(rig.ask(reread)), QString());
    QCOMPARE(rig.lastRecord().first(), QStringLiteral("totals.reread"));
}

void CollectorAccessTest::vanishedAccountRefused() {
    QTemporaryDir folder;
    AccessRig rig(folder.path());
    QCOMPARE(rig.collector->start(), QString());
    // Deleted while its window was attached: the system names it by its id only.
    rig.account = SystemAccount{{}, QStringLiteral("uid 1201"), {}, false, false};
    CollectorRequest reread;
    reread.action = A::RereadTotals;
    const QString refusal = answerError(rig.ask(reread));
    QVERIFY2(refusal.contains(QStringLiteral("uid 1201")), qPrintable(refusal));
    QCOMPARE(rig.lastRecord().mid(0, 2),
             (QStringList{QStringLiteral("access.refused"), QStringLiteral("uid 1201")}));
}

void CollectorAccessTest::startAndStopAreTheService() {
    QTemporaryDir folder;
    {
        AccessRig rig(folder.path());
        QCOMPARE(rig.collector->start(), QString());
    }
    WeighingsTable table(QDir(folder.path()).filePath(QStringLiteral("db/weights_data.DB")));
    QVERIFY(table.file().OpenReadOnly().ok());
    QStringList seen;
    table.file().connection().execute(
        QStringLiteral("SELECT action, account, role, value_after FROM kdm_audit "
                       "WHERE action LIKE 'program.%' ORDER BY seq"),
        {}, [&](QSqlQuery& query) {
            while (query.next())
                seen << QStringLiteral("%1 %2 %3 %4")
                            .arg(query.value(0).toString(), query.value(1).toString(),
                                 query.value(2).toString(), query.value(3).toString());
        });
    // Start and stop each leave exactly one program.* record.
    QCOMPARE(seen.size(), 2);
    // The version and the executable's SHA-256 (64 hexadecimal digits) at start and at stop.
    const QRegularExpression identified(
        QStringLiteral("^program\\.(start|stop) служба service .*%1.*[0-9a-f]{64}")
            .arg(QRegularExpression::escape(AppInfo::Version)));
    for (const QString& record : seen)
        QVERIFY2(identified.match(record).hasMatch(), qPrintable(record));
    QVERIFY(seen.at(0).startsWith(QStringLiteral("program.start")));
    QVERIFY(seen.at(1).startsWith(QStringLiteral("program.stop")));
}

void CollectorAccessTest::filesKeptFromTheGroup() {
#ifdef Q_OS_WIN
    QSKIP("Windows keeps the group out through the folder's access list");
#endif
    QTemporaryDir folder;
    AccessRig rig(folder.path());
    const QString db = rig.paths.dbFile;
    // A table of an earlier version, which the group could write.
    {
        WeighingsTable table(db);
        QVERIFY(table.file().Open().ok());
    }
    QVERIFY(QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                          QFile::WriteGroup));
    QCOMPARE(rig.collector->start(), QString());
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    // The User bits depend on the account running the test, so they are masked off. The -wal and
    // -shm files must exist after start, because a missing file would report no permissions and
    // fail.
    for (const QString& file : {db, db + QStringLiteral("-wal"), db + QStringLiteral("-shm")})
        QCOMPARE(QFile::permissions(file) & ~(QFile::ReadUser | QFile::WriteUser),
                 ownerOnly | QFile::ReadGroup);
    // The seal key next to the table gets no group read at all, unlike the table's files.
    QCOMPARE(QFile::permissions(SealKey::pathForTable(db)) & ~(QFile::ReadUser | QFile::WriteUser),
             ownerOnly);
}

// An administrator's window sets the servers: kdm.ini has the new values, the trail each change
// with the value before and after (never the password), and the servers run with them at once;
// a bad value is refused whatever the window checked, and nothing is written.
void CollectorAccessTest::gatewaySetup_writtenRecordedAndApplied() {
    QTemporaryDir folder;
    AccessRig rig(folder.path());
    QCOMPARE(rig.collector->start(), QString());
    // Neither server runs before the request, which the later checks rely on to show the request
    // started them.
    QVERIFY(!rig.collector->gateway());
    QVERIFY(!rig.collector->mqtt());
    rig.account = person({QStringLiteral("kdm"), QStringLiteral("kdm-admins")});
    const QString secret = QStringLiteral("s3cret-Пароль");

    CollectorRequest request;
    request.action = A::GatewaySetup;
    request.gateway = rig.collector->core().gatewaySettings();
    request.gateway.modbus.Enabled = true;
    request.gateway.modbus.Port = 15020;
    request.gateway.modbus.WriteClients = {QStringLiteral("10.0.0.5")};
    request.gateway.mqtt.Enabled = true;
    // Port 1 lets the publisher exist without a broker answering.
    request.gateway.mqtt.Port = 1; // nobody there: the publisher keeps trying
    request.gateway.mqtt.User = QStringLiteral("kdm");
    request.gateway.mqtt.Password = secret;
    QCOMPARE(answerError(rig.ask(request)), QString());

    const ProfileFile ini(rig.paths.IniFileName);
    QCOMPARE(ini.ReadString(QStringLiteral("ModbusTCP"), QStringLiteral("WriteClients"), {}),
             QStringLiteral("10.0.0.5"));
    QCOMPARE(ini.ReadInteger(QStringLiteral("ModbusTCP"), QStringLiteral("Port"), 0), 15020);
    QCOMPARE(ini.ReadString(QStringLiteral("MQTT"), QStringLiteral("Password"), {}), secret);
    // Left as they were, the topic root and client id still follow the station's name.
    QCOMPARE(
        ini.ReadString(QStringLiteral("MQTT"), QStringLiteral("TopicRoot"), QStringLiteral("-")),
        QStringLiteral("-"));
    QVERIFY(rig.collector->gateway());
    QCOMPARE(rig.collector->gateway()->settings(), request.gateway.modbus);
    QVERIFY(rig.collector->mqtt());
    QCOMPARE(rig.collector->mqtt()->settings().User, QStringLiteral("kdm"));

    QStringList changes;
    bool secretInTrail = false;
    rig.collector->core().table().file().connection().execute(
        QStringLiteral("SELECT object, value_before, value_after, account, role FROM kdm_audit "
                       "WHERE action = 'setting.change' ORDER BY seq"),
        {}, [&](QSqlQuery& query) {
            while (query.next()) {
                changes << QStringLiteral("%1: %2 -> %3 (%4, %5)")
                               .arg(query.value(0).toString(), query.value(1).toString(),
                                    query.value(2).toString(), query.value(3).toString(),
                                    query.value(4).toString());
                // Only the object, before and after columns are searched for the password; the
                // account and role columns are not.
                for (int i = 0; i < 3; ++i)
                    secretInTrail |= query.value(i).toString().contains(secret);
            }
        });
    QVERIFY(!secretInTrail);
    // One record per changed field, Modbus first and then MQTT. Booleans appear as нет/да and an
    // empty before-value leaves a double space. The password appears only as (не задан)/(задан).
    QCOMPARE(changes, (QStringList{
                          QStringLiteral("[ModbusTCP] Enabled: нет -> да (petrov, administer)"),
                          QStringLiteral("[ModbusTCP] Port: 1502 -> 15020 (petrov, administer)"),
                          QStringLiteral("[ModbusTCP] WriteClients:  -> 10.0.0.5 (petrov, "
                                         "administer)"),
                          QStringLiteral("[MQTT] Enabled: нет -> да (petrov, administer)"),
                          QStringLiteral("[MQTT] Port: 1883 -> 1 (petrov, administer)"),
                          QStringLiteral("[MQTT] User:  -> kdm (petrov, administer)"),
                          QStringLiteral("[MQTT] Password: (не задан) -> (задан) (petrov, "
                                         "administer)"),
                      }));

    // Checked again where the request enters: nothing written, the servers as they were.
    CollectorRequest bad = request;
    bad.gateway.modbus.Enabled = false;
    // 300 is out of range for an IPv4 octet. The whole request is refused, so the Enabled = false
    // beside it is not applied either.
    bad.gateway.modbus.WriteClients = {QStringLiteral("10.0.0.300")};
    const QString refusal = answerError(rig.ask(bad));
    QVERIFY2(refusal.contains(QStringLiteral("10.0.0.300")), qPrintable(refusal));
    QVERIFY(rig.collector->gateway());
    // The ini still says Enabled, confirming nothing from the refused request was written.
    QVERIFY(ProfileFile(rig.paths.IniFileName)
                .ReadBool(QStringLiteral("ModbusTCP"), QStringLiteral("Enabled"), false));

    // Switched off: stopped at once, the MQTT publisher left as it was.
    CollectorRequest off = request;
    // Only Modbus changes from the applied request. The Modbus server stops and its statistics
    // entry is cleared, while MQTT keeps running unchanged.
    off.gateway.modbus.Enabled = false;
    QCOMPARE(answerError(rig.ask(off)), QString());
    QVERIFY(!rig.collector->gateway());
    QVERIFY(!rig.collector->core().statistics().modbusServer());
    QVERIFY(rig.collector->mqtt());
}

QTEST_GUILESS_MAIN(CollectorAccessTest)
#include "tst_collectoraccess.moc"
