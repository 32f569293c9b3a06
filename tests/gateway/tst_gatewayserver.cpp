// The collector's Modbus TCP server as other systems see it: a real kdm-collector collecting from
// the simulator on a pty, asked by pymodbus and mbpoll (clients written elsewhere). Every register
// of the map equals the simulator's memory; each request a gateway must refuse gets its exception;
// a command write goes to the terminal and the outputs it switched are read back; a client that
// sends garbage is closed while the collector goes on; with the line down the values are refused
// with exception 0x0B within the cycle's staleness limit, and served again once it is back.
#include "collectorprocess.h"
#include "e2e_support.h"

#include "collector/collectorclient.h"
#include "collector/collectorcodec.h"
#include "link/linkstatistics.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <bit>

using namespace e2e;

namespace {

// Both the client program and the port probe run through this interpreter; initTestCase fails when
// it cannot import pymodbus.
const QString Python = QStringLiteral("/usr/bin/python3");

// What a client program printed; empty when it did not run.
QByteArray runClient(const QString& program, const QStringList& arguments) {
    // A client that outlasts PatienceMs or exits non-zero logs its stderr and yields an empty
    // result, which callers parse as an empty JSON array or object, so the failure shows up in a
    // comparison rather than a crash.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(PatienceMs) || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
        return {};
    }
    return process.readAllStandardOutput();
}

// Python binds port 0 so the kernel picks a free port and prints it; the socket closes when that
// process exits, leaving the port for the collector. Empty output turns into 0, which initTestCase
// rejects.
int freePort() {
    const QByteArray port = runClient(
        Python, {QStringLiteral("-c"),
                 QStringLiteral("import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); "
                                "print(s.getsockname()[1])")});
    return port.trimmed().toInt();
}

// The terminal's holding registers 0..668 as the simulator's state file describes its memory
// (the weight, the record block); an address outside the map is left out.
std::map<int, quint16> registersOfState(const QByteArray& state) {
    // Built from the same state file the simulator writes, so the expected map is independent of
    // the collector's own decoding.
    std::map<int, quint16> registers;
    // Record row r fills registers 330 + 6r .. 335 + 6r, two bytes per word, low byte first: bytes
    // {0x34, 0x12} give 0x1234, and row 55 ends at 665, just below the counters at 666.
    const auto putRow = [&](int row, const std::array<quint8, 12>& bytes) {
        for (int i = 0; i < 6; ++i)
            registers[330 + 6 * row + i] =
                quint16(bytes[size_t(2 * i)] | bytes[size_t(2 * i + 1)] << 8);
    };
    // Twelve bytes per record: the bits little-endian in 0..3, then day, month, two-digit year,
    // hour, minute, second, then `last` as two little-endian bytes. `date` is split on '-' as
    // year-month-day and `time` on ':'.
    const auto record = [](quint32 bits, const QStringList& date, const QStringList& time,
                           int last) {
        std::array<quint8, 12> b{};
        for (int i = 0; i < 4; ++i)
            b[size_t(i)] = quint8(bits >> (8 * i));
        b[4] = quint8(date[2].toInt());
        b[5] = quint8(date[1].toInt());
        b[6] = quint8(date[0].toInt() % 100);
        b[7] = quint8(time[0].toInt());
        b[8] = quint8(time[1].toInt());
        b[9] = quint8(time[2].toInt());
        b[10] = quint8(quint16(last) & 0xFF);
        b[11] = quint8(quint16(last) >> 8);
        return b;
    };
    // split() always returns at least one field, so f[0] exists even for the empty line after the
    // final newline; lines with another keyword or field count are skipped.
    for (const QByteArray& line : state.split('\n')) {
        const QStringList f = QString::fromLatin1(line).split(u' ');
        // The 32-bit counter is split low word first: 70000 (0x11170) gives 0x1170 in 667 and 1 in
        // 668.
        if (f[0] == u"counter" && f.size() == 3) {
            const quint32 counter = f[1].toUInt();
            registers[666] = quint16(f[2].toInt());
            registers[667] = quint16(counter & 0xFFFF);
            registers[668] = quint16(counter >> 16);
        } else if (f[0] == u"current" && f.size() == 2) {
            const quint32 bits = f[1].toUInt(nullptr, 16);
            registers[0] = quint16(bits & 0xFFFF);
            registers[1] = quint16(bits >> 16);
        } else if (f[0] == u"total" && f.size() == 6) {
            putRow(f[1].toInt() - 1, record(f[2].toUInt(nullptr, 16), f[4].split(u'-'),
                                            f[5].split(u':'), f[3].toInt()));
        } else if (f[0] == u"slot" && f.size() == 7) {
            putRow(16 + f[1].toInt(), record(f[3].toUInt(nullptr, 16), f[5].split(u'-'),
                                             f[6].split(u':'), f[4].toInt() - 1));
        }
    }
    return registers;
}

} // namespace

// Qt Test runs these slots in declaration order against one collector and one simulator, and later
// slots count on earlier ones: the statistics check counts the refusals and the garbage client,
// and the line-down case runs last because it stops the terminal's replies.
class GatewayServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void everyRegister_equalsTheSimulatorsMemory();
    void refusedRequests_getTheGatewaysException_data();
    void refusedRequests_getTheGatewaysException();
    void commandWrite_carriedOut_outputsReadBack();
    void garbageClient_closed_collectorGoesOn();
    void attachedWindow_seesTheServerInTheStatistics();
    void lineDown_gatewayExceptionWithinTheStalenessLimit();

private:
    // pymodbus's results of `requests`, from `source` when given.
    QJsonArray ask(const QJsonArray& requests, const QString& source = {});
    // The collector's log for line1, where the checks look for its Modbus TCP messages.
    QByteArray log() const { return CollectorProcess::readFile(m_dir.filePath("line1/log.txt")); }
    // The file the simulator was told to keep its memory in with --state.
    QByteArray state() const { return CollectorProcess::readFile(m_dir.filePath("state")); }
    // The trail's records of `action`, oldest first: "account|origin".
    QStringList trail(const QString& action) const;
    // Rows of the collector's weights database, used to wait until a weighing has been collected.
    int storedRows() const {
        return int(lookAtTable(m_dir.filePath("line1/db/weights_data.DB")).rows.size());
    }

    // Holds line1's ini, database and log and the simulator's state file; deleted with the test
    // object.
    QTemporaryDir m_dir;
    SimPair m_sim;
    // Stays null when initTestCase skips before starting it, which cleanupTestCase checks.
    std::unique_ptr<CollectorProcess> m_collector;
    // Stays 0 until freePort answers; written into the ini and passed to every client.
    int m_port = 0;
};

// The gateway client gets the port, the requests as compact JSON and, for the refused-writer case,
// the address to connect from; a failed run gives an empty array.
QJsonArray GatewayServerTest::ask(const QJsonArray& requests, const QString& source) {
    QStringList arguments{
        QStringLiteral(KDM_GATEWAY_CLIENT), QString::number(m_port),
        QString::fromUtf8(QJsonDocument(requests).toJson(QJsonDocument::Compact))};
    if (!source.isEmpty())
        arguments << source;
    return QJsonDocument::fromJson(runClient(Python, arguments)).array();
}

// A separate named read-only connection so the collector's own writers are not disturbed; an
// unopened database or failed query yields an empty list.
QStringList GatewayServerTest::trail(const QString& action) const {
    QStringList records;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("trail"));
        db.setDatabaseName(m_dir.filePath("line1/db/weights_data.DB"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral(
                "SELECT account, origin FROM kdm_audit WHERE action = ? ORDER BY seq"));
            query.addBindValue(action);
            if (query.exec())
                while (query.next())
                    records << query.value(0).toString() + u'|' + query.value(1).toString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("trail"));
    return records;
}

// A missing collector build or simulator skips the whole run, but a missing pymodbus fails it,
// since the test cannot be judged without it.
void GatewayServerTest::initTestCase() {
    if (!QFileInfo::exists(collectorProgram()))
        QSKIP("kdm-collector is not built");
    if (const QString why = SimPair::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    if (QProcess::execute(Python, {QStringLiteral("-c"), QStringLiteral("import pymodbus")}) != 0)
        QFAIL("python3-pymodbus is missing (scripts/setup installs it)");
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(m_dir.filePath("line1")));
    // A terminal whose ring is full: the collector's first start reads all 40 slots.
    QVERIFY2(m_sim.start({QStringLiteral("--counter"), QStringLiteral("45"),
                          QStringLiteral("--state"), m_dir.filePath("state")}),
             qPrintable(m_sim.log()));
    m_port = freePort();
    QVERIFY(m_port > 0);
    QFile ini(m_dir.filePath("line1/kdm.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Ports]\r\nCOM1=" + m_sim.device().toUtf8() +
              "\r\n[Settings]\r\nAutoscan=1\r\nSendInterval=" + QByteArray::number(SendIntervalMs) +
              "\r\n[ModbusTCP]\r\nEnabled=1\r\nPort=" + QByteArray::number(m_port) +
              "\r\nIdleTimeout=20\r\nWriteClients=127.0.0.1\r\n");
    ini.close();
    m_collector = std::make_unique<CollectorProcess>(m_dir.filePath("line1"));
    QVERIFY2(m_collector->start(), m_collector->diagnostics());
    // Clients connect only after the collector reports it listens, or the first ask could be
    // refused at the socket.
    QVERIFY2(waitUntil([&] { return log().contains("Modbus TCP: listening on 127.0.0.1:"); }),
             m_collector->diagnostics());
    // All 40 ring slots stored means the record block has been read before the register tests
    // compare it.
    QVERIFY2(waitUntil([&] { return storedRows() == 40; }), m_collector->diagnostics());
}

void GatewayServerTest::cleanupTestCase() {
    if (m_collector)
        QVERIFY2(m_collector->terminate(), m_collector->diagnostics());
}

void GatewayServerTest::everyRegister_equalsTheSimulatorsMemory() {
    QVERIFY(m_sim.control(QStringLiteral("weigh 3 12.5")).startsWith(u"done"));
    QVERIFY(m_sim.control(QStringLiteral("weigh 7 100.25")).startsWith(u"done"));
    // Two weighings raise the rows from 40 to 42, so the record block has changed since start-up.
    QVERIFY2(waitUntil([&] { return storedRows() == 42; }), m_collector->diagnostics());

    // The map in four reads (125 registers at most each): the weight and the record block.
    const QJsonArray reads{QJsonArray{"holding", 1, 0, 2}, QJsonArray{"holding", 1, 330, 120},
                           QJsonArray{"holding", 1, 450, 120}, QJsonArray{"holding", 1, 570, 99}};
    const std::map<int, quint16> expected = registersOfState(state());
    // 341 = the two weight words, 56 record rows of 6 words and the three counter words; a state
    // file missing a row fails here.
    QCOMPARE(int(expected.size()), 2 + 56 * 6 + 3);
    std::map<int, quint16> served;
    QStringList differences;
    // The totals and counters follow the weighings within a round of the cycle.
    const bool equal = waitUntil([&] {
        const QJsonArray answers = ask(reads);
        served.clear();
        for (int r = 0; r < answers.size(); ++r) {
            const QJsonArray values = answers[r].toObject()[u"values"].toArray();
            for (int i = 0; i < values.size(); ++i)
                served[reads[r].toArray()[2].toInt() + i] = quint16(values[i].toInt());
        }
        differences.clear();
        for (const auto& [address, value] : expected) {
            if (served[address] != value)
                differences << QStringLiteral("%1: served %2, simulator %3")
                                   .arg(address)
                                   .arg(served[address])
                                   .arg(value);
        }
        return differences.isEmpty();
    });
    QVERIFY2(equal, qPrintable(differences.mid(0, 20).join(u'\n')));

    // mbpoll, another client, reads the same (0-based references, one read, hexadecimal).
    const QByteArray mbpoll = runClient(
        QStringLiteral("mbpoll"),
        {QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"), QString::number(m_port),
         QStringLiteral("-a"), QStringLiteral("1"), QStringLiteral("-0"), QStringLiteral("-1"),
         QStringLiteral("-t"), QStringLiteral("4:hex"), QStringLiteral("-r"), QStringLiteral("570"),
         QStringLiteral("-c"), QStringLiteral("99"), QStringLiteral("127.0.0.1")});
    int lines = 0;
    static const QRegularExpression valueLine(QStringLiteral("^\\[(\\d+)\\]:\\s+0x([0-9A-Fa-f]+)"),
                                              QRegularExpression::MultilineOption);
    // Each "[address]: 0xVALUE" line is checked against the simulator map by its address.
    for (auto it = valueLine.globalMatch(QString::fromLatin1(mbpoll)); it.hasNext(); ++lines) {
        const QRegularExpressionMatch m = it.next();
        QCOMPARE(m.captured(2).toUInt(nullptr, 16), uint(expected.at(m.captured(1).toInt())));
    }
    // Exactly 99 value lines are needed, so an mbpoll that did not run or printed nothing fails
    // here with its output.
    QVERIFY2(lines == 99, mbpoll.constData());
}

// Each row gives the request as the client script takes it, the address to send from and the
// exception expected.
void GatewayServerTest::refusedRequests_getTheGatewaysException_data() {
    QTest::addColumn<QJsonArray>("request");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("exception");

    // `listed` is in WriteClients, `other` is not.
    const QString listed = QStringLiteral("127.0.0.1");
    const QString other = QStringLiteral("127.0.0.2");
    QTest::newRow("another unit id") << QJsonArray{"holding", 2, 0, 2} << listed << 0x0A;
    QTest::newRow("broadcast unit id") << QJsonArray{"holding", 0, 0, 2} << listed << 0x0A;
    QTest::newRow("function 4 (input registers)")
        << QJsonArray{"input_registers", 1, 0, 2} << listed << 0x01;
    QTest::newRow("function 5 (write coil)") << QJsonArray{"coil", 1, 0, 1} << listed << 0x01;
    QTest::newRow("between the weight and the records")
        << QJsonArray{"holding", 1, 3, 1} << listed << 0x02;
    QTest::newRow("the command register read") << QJsonArray{"holding", 1, 2, 1} << listed << 0x02;
    // Registers 1..2 run from the weight into the command register, so the range as a whole is
    // refused.
    QTest::newRow("across the weight's end") << QJsonArray{"holding", 1, 1, 2} << listed << 0x02;
    // 667 with 3 registers ends at 669, one past the last counter.
    QTest::newRow("past the counters") << QJsonArray{"holding", 1, 667, 3} << listed << 0x02;
    // One over the 125-register limit gives 0x03, not 0x02, although every address is in the map.
    QTest::newRow("126 registers") << QJsonArray{"holding", 1, 330, 126} << listed << 0x03;
    QTest::newRow("coil 8") << QJsonArray{"coils", 1, 8, 1} << listed << 0x02;
    QTest::newRow("inputs past 8") << QJsonArray{"inputs", 1, 0, 9} << listed << 0x02;
    QTest::newRow("write of the weight") << QJsonArray{"write", 1, 0, 1} << listed << 0x02;
    QTest::newRow("write from a client not listed")
        << QJsonArray{"write", 1, 2, 0x0101} << other << 0x01;
    QTest::newRow("write of another command code")
        << QJsonArray{"write", 1, 2, 0x0002} << listed << 0x03;
    // The high byte of the command word is the input index: 0x0301 (index 3) is accepted
    // elsewhere, index 24 is refused.
    QTest::newRow("start of input 25") << QJsonArray{"write", 1, 2, 0x1801} << listed << 0x03;
    QTest::newRow("two registers from the command register")
        << QJsonArray{"write_multiple", 1, 2, QJsonArray{0x0101, 0}} << listed << 0x02;
}

// The whole answer must be exactly {"exception": N}, so values or extra keys fail the row.
void GatewayServerTest::refusedRequests_getTheGatewaysException() {
    QFETCH(QJsonArray, request);
    QFETCH(QString, source);
    QFETCH(int, exception);
    const QJsonArray answers = ask(QJsonArray{request}, source);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(QJsonDocument(answers[0].toObject()).toJson(QJsonDocument::Compact),
             QJsonDocument(QJsonObject{{"exception", exception}}).toJson(QJsonDocument::Compact));
}

void GatewayServerTest::commandWrite_carriedOut_outputsReadBack() {
    // Taken before the write so the weighing the command causes can be counted.
    const int rows = storedRows();
    // "Start input 4" (index 3): the simulator switches on output 4 and records a weighing.
    const QJsonArray written = ask(QJsonArray{QJsonArray{"write", 1, 2, 0x0301}});
    QCOMPARE(written, (QJsonArray{QJsonObject{{"ok", true}}}));
    QVERIFY(log().contains("Modbus TCP: command word 0x0301 from 127.0.0.1 sent to the terminal"));
    QVERIFY(log().contains("Modbus TCP: command of 127.0.0.1 acknowledged by the terminal"));
    // The simulator's state file must record the switched output.
    QVERIFY(state().contains("\nio 0 8 769\n"));
    QVERIFY2(waitUntil([&] { return storedRows() == rows + 1; }), m_collector->diagnostics());
    // The trail names the client as the one who operated, for the command and for its outcome.
    const QStringList client{QStringLiteral("Modbus TCP|клиент Modbus TCP: 127.0.0.1")};
    // The send is recorded while the write is answered; its result comes later, hence the wait
    // below.
    QCOMPARE(trail(QStringLiteral("command.send")), client);
    QVERIFY2(waitUntil([&] { return trail(QStringLiteral("command.result")) == client; }),
             qPrintable(trail(QStringLiteral("command.result")).join(u'\n')));

    // The outputs are read in the cycle's schedule once a client asks for them: refused as not
    // current until then, never zeros presented as the terminal's.
    QJsonArray answer;
    // Only exception 0x0B keeps the loop waiting; values, any other exception or an empty answer
    // end it and are judged by the comparison after it.
    QVERIFY2(waitUntil([&] {
                 answer = ask(QJsonArray{QJsonArray{"coils", 1, 0, 8}});
                 if (answer.size() == 1 && answer[0].toObject().contains(u"exception"))
                     return answer[0].toObject()[u"exception"].toInt() != 0x0B;
                 return true;
             }),
             QJsonDocument(answer).toJson().constData());
    // Coil index 3, output 4, is the one the command switched on.
    QCOMPARE(answer[0].toObject()[u"values"].toArray(), (QJsonArray{0, 0, 0, 1, 0, 0, 0, 0}));
}

void GatewayServerTest::garbageClient_closed_collectorGoesOn() {
    // With "garbage" the client prints {"closed": true} when the server drops its connection.
    const QJsonObject closed =
        QJsonDocument::fromJson(
            runClient(Python, {QStringLiteral(KDM_GATEWAY_CLIENT), QString::number(m_port),
                               QStringLiteral("garbage")}))
            .object();
    QCOMPARE(closed[u"closed"].toBool(), true);
    QVERIFY(log().contains("closed: not a Modbus TCP request"));
    QVERIFY2(m_collector->isRunning(), m_collector->diagnostics());
    // After the garbage client, the collector must still collect a new weighing and serve it.
    const int rows = storedRows();
    QVERIFY(m_sim.control(QStringLiteral("weigh 2 7.5")).startsWith(u"done"));
    QVERIFY2(waitUntil([&] { return storedRows() == rows + 1; }), m_collector->diagnostics());
    const QJsonArray weight = ask(QJsonArray{QJsonArray{"holding", 1, 0, 2}});
    // Register 0 is the low word and 1 the high word of the float's bits; 7.5 is exact in single
    // precision, so equality holds.
    const quint32 bits = quint32(weight[0].toObject()[u"values"].toArray()[0].toInt()) |
                         quint32(weight[0].toObject()[u"values"].toArray()[1].toInt()) << 16;
    QCOMPARE(std::bit_cast<float>(bits), 7.5f);
}

void GatewayServerTest::attachedWindow_seesTheServerInTheStatistics() {
    // Attaches to line1 as a window would, giving program and user.
    CollectorClient client;
    QSignalSpy state(&client, &CollectorClient::stateReceived);
    client.start(m_dir.filePath("line1"), {{QLatin1StringView("program"), QStringLiteral("test")},
                                           {QLatin1StringView("user"), QStringLiteral("test")}});
    QTRY_VERIFY_WITH_TIMEOUT(!state.isEmpty(), PatienceMs);
    LinkStatistics statistics;
    // The statistics are taken from the first state message's Statistics field.
    statistics.restore(state[0][0].value<QCborMap>().value(CollectorField::Statistics).toMap());
    // Stopped before the checks so a failing QVERIFY does not leave the client attached.
    client.stop();
    QVERIFY(statistics.modbusServer());
    const LinkStatistics::ModbusServer& server = *statistics.modbusServer();
    QCOMPARE(server.address, QStringLiteral("127.0.0.1:%1").arg(m_port));
    QVERIFY(server.listening);
    // The table's refusals, the reads before it, the garbage client closed.
    QVERIFY2(server.exceptions >= 16 && server.requests > server.exceptions,
             qPrintable(QStringLiteral("%1 requests, %2 exceptions")
                            .arg(server.requests)
                            .arg(server.exceptions)));
    QVERIFY(server.closedClients >= 1);
}

void GatewayServerTest::lineDown_gatewayExceptionWithinTheStalenessLimit() {
    // The link counts as down from the fourth failed exchange: four request intervals and reply
    // timeouts, and the round trip of a client's read around it.
    const double limitS = 4 * (SendIntervalMs + 95) / 1000.0 + 1.0;
    // The simulator stops replying while the collector keeps polling.
    QVERIFY(m_sim.control(QStringLiteral("fault drop")).startsWith(u"done"));
    // The client keeps reading the weight until the gateway exception comes and prints the seconds
    // elapsed; without "elapsed" it never came.
    const QJsonObject down =
        QJsonDocument::fromJson(
            runClient(Python, {QStringLiteral(KDM_GATEWAY_CLIENT), QString::number(m_port),
                               QStringLiteral("until"), QStringLiteral("[1, 0, 2, 11, 10]")}))
            .object();
    QVERIFY2(down.contains(u"elapsed"), QJsonDocument(down).toJson().constData());
    qInfo("exception 0x0B %.3f s after the terminal fell silent (limit %.3f s)",
          down[u"elapsed"].toDouble(), limitS);
    QVERIFY(down[u"elapsed"].toDouble() <= limitS);
    // The record block goes with it; the collector itself never leaves.
    QCOMPARE(ask(QJsonArray{QJsonArray{"holding", 1, 666, 3}}),
             (QJsonArray{QJsonObject{{"exception", 0x0B}}}));

    // Replies resume; the counters must be served again within the polling patience.
    QVERIFY(m_sim.control(QStringLiteral("fault none")).startsWith(u"done"));
    QVERIFY2(waitUntil([&] {
                 const QJsonArray back = ask(QJsonArray{QJsonArray{"holding", 1, 666, 3}});
                 return back.size() == 1 && back[0].toObject().contains(u"values");
             }),
             m_collector->diagnostics());
    QVERIFY(m_collector->isRunning());
}

QTEST_GUILESS_MAIN(GatewayServerTest)
#include "tst_gatewayserver.moc"
