// The collector's MQTT publisher as a plant's systems see it: a real kdm-collector collecting from
// the simulator on a pty, publishing to a real mosquitto broker the test starts on loopback, read
// by mosquitto_sub. Every weighing stored arrives; a broker stopped while weighings are made, a
// collector killed in the middle of publishing lose none, and what comes twice has the same key
// and the same content; the live weight, the line's state and online/offline are retained for a
// subscriber that comes late; a wrong password and a broker's certificate that the CA does not
// sign are told in the log, once, while the publisher keeps trying; TLS with the name checked.
#include "collectorprocess.h"
#include "e2e_support.h"

#include "collector/collectorclient.h"
#include "collector/collectorcodec.h"
#include "link/linkstatistics.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <map>

using namespace e2e;

namespace {

const QString Root = QStringLiteral("kdm/line1");

int freePort() {
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ok = process.waitForFinished(PatienceMs) && process.exitCode() == 0;
    if (output)
        *output = process.readAll();
    if (!ok)
        qWarning("%s failed: %s", qPrintable(program), process.readAll().constData());
    return ok;
}

// A mosquitto broker of the test's own: a plain listener with passwords and a TLS one, messages
// and sessions kept across a restart.
class Broker {
public:
    Broker(QString folder, int port, int tlsPort)
        : m_folder(std::move(folder))
        , m_port(port)
        , m_tlsPort(tlsPort) {}
    ~Broker() { stop(); }

    bool writeConfig() {
        QFile conf(path("mosquitto.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write(QStringLiteral("per_listener_settings false\n"
                                  "allow_anonymous false\npassword_file %1\n"
                                  "persistence true\npersistence_location %2/\n"
                                  "log_dest file %3\nlog_type all\nuser root\n"
                                  "listener %4 127.0.0.1\n"
                                  "listener %5 127.0.0.1\ncafile %6\ncertfile %7\nkeyfile %8\n")
                       .arg(path("passwd"), m_folder, path("broker.log"))
                       .arg(m_port)
                       .arg(m_tlsPort)
                       .arg(path("ca.crt"), path("server.crt"), path("server.key"))
                       .toUtf8());
        return true;
    }
    bool start() {
        m_process.setStandardOutputFile(path("broker.out"), QIODevice::Append);
        m_process.setStandardErrorFile(path("broker.out"), QIODevice::Append);
        m_process.start(QStringLiteral("mosquitto"),
                        {QStringLiteral("-c"), path("mosquitto.conf")});
        return m_process.waitForStarted(PatienceMs) && waitUntil([&] {
                   return log().contains(QByteArray("Opening ipv4 listen socket on port ") +
                                         QByteArray::number(m_tlsPort)) ||
                          m_process.state() == QProcess::NotRunning;
               }) &&
               m_process.state() == QProcess::Running;
    }
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(PatienceMs);
    }
    QString path(const char* name) const { return m_folder + u'/' + QLatin1StringView(name); }
    QByteArray log() const { return CollectorProcess::readFile(path("broker.log")); }

private:
    QString m_folder;
    int m_port;
    int m_tlsPort;
    QProcess m_process;
};

// mosquitto_sub on the line's topics, as an automation system would run it: a session of its own
// that the broker keeps (QoS 1), so that nothing published while it reconnects is missed.
class Subscriber {
public:
    bool start(int port) {
        m_process.start(QStringLiteral("mosquitto_sub"),
                        {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                         QString::number(port), QStringLiteral("-u"), QStringLiteral("reader"),
                         QStringLiteral("-P"), QStringLiteral("reads"), QStringLiteral("-i"),
                         QStringLiteral("test-subscriber"), QStringLiteral("-c"),
                         QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-v"),
                         QStringLiteral("-t"), Root + QStringLiteral("/weighings/#")});
        return m_process.waitForStarted(PatienceMs);
    }
    ~Subscriber() {
        m_process.kill();
        m_process.waitForFinished();
    }
    // Every change received by its key (the seq); the number of copies of each.
    const std::map<qint64, QJsonObject>& changes() {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            const qsizetype space = line.indexOf(' ');
            const QJsonObject o = QJsonDocument::fromJson(line.mid(space + 1)).object();
            const qint64 seq = o[u"seq"].toInteger();
            // The topic carries the key too.
            if (!line.left(space).endsWith("/" + QByteArray::number(seq)))
                m_mismatched << QString::fromUtf8(line);
            if (auto [it, fresh] = m_changes.try_emplace(seq, o); !fresh) {
                ++m_copies[seq];
                if (it->second != o)
                    m_mismatched << QString::fromUtf8(line);
            }
        }
        m_process.waitForReadyRead(0);
        return m_changes;
    }
    // Copies whose content or topic differs from the first one of their key.
    QStringList mismatched() const { return m_mismatched; }
    int duplicates() const {
        int n = 0;
        for (const auto& [seq, copies] : m_copies)
            n += copies;
        return n;
    }

private:
    QProcess m_process;
    std::map<qint64, QJsonObject> m_changes;
    std::map<qint64, int> m_copies;
    QStringList m_mismatched;
};

} // namespace

class MqttPublisherTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void everyStoredWeighing_arrivesWithItsValues();
    void lateSubscriber_seesRetainedWeightLinkAndStatus();
    void attachedWindow_seesThePublisherInTheStatistics();
    void brokerDown_weighingsMeanwhile_noneLost();
    void collectorKilledMidPublish_noneLost_duplicatesKeepTheirKey();
    void wrongPassword_toldOnce_retried();
    void tls_brokerCertificateChecked();

private:
    void writeIni(const QByteArray& mqtt);
    // Restarted with `mqtt` as its [MQTT] section.
    void restartCollector(const QByteArray& mqtt);
    // Each weighing of the table arrived as a weighing message with its row's values; the
    // differences, at most a few.
    QStringList missing();
    bool allArrived() { return missing().isEmpty(); }
    QByteArray log() const { return CollectorProcess::readFile(m_dir.filePath("line1/log.txt")); }
    int storedRows() const {
        return int(lookAtTable(m_dir.filePath("line1/db/weights_data.DB")).rows.size());
    }
    // A subscriber that connects now: the retained messages of `topics`, by topic.
    std::map<QString, QJsonObject> retained(const QStringList& topics);
    QByteArray plainSection() const;

    QTemporaryDir m_dir;
    SimPair m_sim;
    std::unique_ptr<Broker> m_broker;
    Subscriber m_subscriber;
    std::unique_ptr<CollectorProcess> m_collector;
    int m_port = 0;
    int m_tlsPort = 0;
};

QByteArray MqttPublisherTest::plainSection() const {
    return "Enabled=1\r\nHost=127.0.0.1\r\nPort=" + QByteArray::number(m_port) +
           "\r\nUser=kdm\r\nPassword=secret\r\n";
}

void MqttPublisherTest::writeIni(const QByteArray& mqtt) {
    QFile ini(m_dir.filePath("line1/kdm.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Ports]\r\nCOM1=" + m_sim.device().toUtf8() +
              "\r\n[Settings]\r\nAutoscan=1\r\nSendInterval=" + QByteArray::number(SendIntervalMs) +
              "\r\n[MQTT]\r\n" + mqtt);
}

void MqttPublisherTest::restartCollector(const QByteArray& mqtt) {
    // A killed one has no process id left to signal.
    if (m_collector && m_collector->isRunning())
        QVERIFY2(m_collector->terminate(), m_collector->diagnostics());
    writeIni(mqtt);
    m_collector = std::make_unique<CollectorProcess>(m_dir.filePath("line1"));
    QVERIFY2(m_collector->start(), m_collector->diagnostics());
}

QStringList MqttPublisherTest::missing() {
    const TableLook table = lookAtTable(m_dir.filePath("line1/db/weights_data.DB"));
    std::map<qint64, QJsonObject> weighings;
    for (const auto& [seq, o] : m_subscriber.changes()) {
        if (o[u"kind"].toString() == u"weighing")
            weighings[o[u"row"].toInteger()] = o;
    }
    QStringList differences;
    for (const TableRow& row : table.rows) {
        const auto found = weighings.find(row.rowid);
        if (found == weighings.end()) {
            differences << QStringLiteral("row %1 did not arrive").arg(row.rowid);
            continue;
        }
        const QJsonObject& o = found->second;
        const QString local =
            QDateTime::fromString(row.dateTime, QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                .toString(Qt::ISODate);
        // Numbers as numbers, the same values as the table's; the local time with its offset.
        if (!o[u"weight"].isDouble() ||
            std::abs(o[u"weight"].toDouble() - row.weight.toDouble()) > 1e-3 ||
            o[u"number"].toInteger() != row.id || o[u"component"].toInteger() != row.component ||
            !o[u"time"].toString().startsWith(local) || !o[u"time_utc"].toString().endsWith(u'Z') ||
            o[u"station"].toString() != u"line1")
            differences << QStringLiteral("row %1 arrived as %2")
                               .arg(row.rowid)
                               .arg(QString::fromUtf8(
                                   QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }
    if (!table.ok())
        differences << table.error;
    return differences.mid(0, 5);
}

std::map<QString, QJsonObject> MqttPublisherTest::retained(const QStringList& topics) {
    QStringList arguments{
        QStringLiteral("-h"),    QStringLiteral("127.0.0.1"),    QStringLiteral("-p"),
        QString::number(m_port), QStringLiteral("-u"),           QStringLiteral("reader"),
        QStringLiteral("-P"),    QStringLiteral("reads"),        QStringLiteral("-v"),
        QStringLiteral("-C"),    QString::number(topics.size()), QStringLiteral("-W"),
        QStringLiteral("20")};
    for (const QString& topic : topics)
        arguments << QStringLiteral("-t") << Root + u'/' + topic;
    QByteArray output;
    run(QStringLiteral("mosquitto_sub"), arguments, &output);
    std::map<QString, QJsonObject> messages;
    for (const QByteArray& line : output.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            messages[QString::fromUtf8(line.left(space)).section(u'/', -1)] =
                QJsonDocument::fromJson(line.mid(space + 1)).object();
    }
    return messages;
}

void MqttPublisherTest::initTestCase() {
    if (!QFileInfo::exists(collectorProgram()))
        QSKIP("kdm-collector is not built");
    if (const QString why = SimPair::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    for (const char* program : {"mosquitto", "mosquitto_sub", "mosquitto_passwd", "openssl"}) {
        if (QStandardPaths::findExecutable(QLatin1StringView(program)).isEmpty() &&
            !QFileInfo::exists(QStringLiteral("/usr/sbin/") + QLatin1StringView(program)))
            QFAIL(qPrintable(QStringLiteral("%1 is missing (scripts/setup installs it)")
                                 .arg(QLatin1StringView(program))));
    }
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(m_dir.filePath("line1")));
    QVERIFY(QDir().mkpath(m_dir.filePath("broker")));
    m_port = freePort();
    m_tlsPort = freePort();
    QVERIFY(m_port > 0 && m_tlsPort > 0 && m_port != m_tlsPort);
    m_broker = std::make_unique<Broker>(m_dir.filePath("broker"), m_port, m_tlsPort);

    // Two authorities: the broker's certificate, for the name localhost, signed by the first.
    const auto file = [&](const char* name) { return m_broker->path(name); };
    const QString openssl = QStringLiteral("openssl");
    for (const char* ca : {"ca", "other-ca"}) {
        QVERIFY(
            run(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                          QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                          QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                          QStringLiteral("/CN=test %1").arg(QLatin1StringView(ca)),
                          QStringLiteral("-keyout"), file(ca) + QStringLiteral(".key"),
                          QStringLiteral("-out"), file(ca) + QStringLiteral(".crt")}));
    }
    QVERIFY(
        run(openssl, {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                      QStringLiteral("-nodes"), QStringLiteral("-subj"),
                      QStringLiteral("/CN=localhost"), QStringLiteral("-keyout"),
                      file("server.key"), QStringLiteral("-out"), file("server.csr")}));
    QFile ext(file("server.ext"));
    QVERIFY(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=DNS:localhost\n");
    ext.close();
    QVERIFY(
        run(openssl, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                      file("server.csr"), QStringLiteral("-CA"), file("ca.crt"),
                      QStringLiteral("-CAkey"), file("ca.key"), QStringLiteral("-CAcreateserial"),
                      QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                      file("server.ext"), QStringLiteral("-out"), file("server.crt")}));
    QVERIFY(run(QStringLiteral("mosquitto_passwd"),
                {QStringLiteral("-b"), QStringLiteral("-c"), file("passwd"), QStringLiteral("kdm"),
                 QStringLiteral("secret")}));
    QVERIFY(run(
        QStringLiteral("mosquitto_passwd"),
        {QStringLiteral("-b"), file("passwd"), QStringLiteral("reader"), QStringLiteral("reads")}));
    QVERIFY(m_broker->writeConfig());
    QVERIFY2(m_broker->start(), m_broker->log().right(2000).constData());
    QVERIFY(m_subscriber.start(m_port));

    // A terminal whose ring is full: the collector's first start stores all 40 slots, published
    // as the outbox's backlog.
    QVERIFY2(m_sim.start({QStringLiteral("--counter"), QStringLiteral("45")}),
             qPrintable(m_sim.log()));
    restartCollector(plainSection());
    QVERIFY2(waitUntil([&] { return storedRows() == 40; }), m_collector->diagnostics());
}

void MqttPublisherTest::cleanupTestCase() {
    if (m_collector && m_collector->isRunning())
        QVERIFY2(m_collector->terminate(), m_collector->diagnostics());
}

void MqttPublisherTest::everyStoredWeighing_arrivesWithItsValues() {
    QVERIFY(m_sim.control(QStringLiteral("weigh 3 12.5")).startsWith(u"done"));
    QVERIFY(m_sim.control(QStringLiteral("weigh 7 100.3")).startsWith(u"done"));
    QVERIFY2(waitUntil([&] { return storedRows() == 42; }), m_collector->diagnostics());
    QVERIFY2(waitUntil([&] { return allArrived(); }),
             qPrintable(missing().join(u'\n') + QString::fromUtf8(m_collector->diagnostics())));
    QVERIFY2(m_subscriber.mismatched().isEmpty(),
             qPrintable(m_subscriber.mismatched().join(u'\n')));
    QVERIFY(log().contains("MQTT: связь с брокером 127.0.0.1:"));
}

void MqttPublisherTest::lateSubscriber_seesRetainedWeightLinkAndStatus() {
    std::map<QString, QJsonObject> seen;
    QVERIFY(waitUntil([&] {
        seen =
            retained({QStringLiteral("weight"), QStringLiteral("link"), QStringLiteral("status")});
        return seen[QStringLiteral("weight")][u"current"].toBool() &&
               seen[QStringLiteral("link")][u"state"].toString() == u"collecting";
    }));
    QVERIFY(seen[QStringLiteral("weight")][u"weight"].isDouble());
    QCOMPARE(seen[QStringLiteral("status")][u"online"], QJsonValue(true));
}

void MqttPublisherTest::attachedWindow_seesThePublisherInTheStatistics() {
    // What a window is told when it attaches; the last acknowledgements may still be under way.
    const auto attach = [&] {
        CollectorClient client;
        QSignalSpy state(&client, &CollectorClient::stateReceived);
        client.start(m_dir.filePath("line1"),
                     {{QLatin1StringView("program"), QStringLiteral("test")},
                      {QLatin1StringView("user"), QStringLiteral("test")}});
        LinkStatistics statistics;
        if (state.wait(PatienceMs))
            statistics.restore(
                state[0][0].value<QCborMap>().value(CollectorField::Statistics).toMap());
        client.stop();
        return statistics.mqttPublisher();
    };
    std::optional<LinkStatistics::MqttPublisher> publisher;
    QVERIFY(waitUntil([&] {
        publisher = attach();
        return publisher && publisher->backlog == 0;
    }));
    QCOMPARE(publisher->broker, QStringLiteral("127.0.0.1:%1").arg(m_port));
    QVERIFY(publisher->connected);
    QVERIFY(publisher->lastPublished.isValid());
}

void MqttPublisherTest::brokerDown_weighingsMeanwhile_noneLost() {
    // A restart between weighings, then a broker away while three are made.
    m_broker->stop();
    QVERIFY2(m_broker->start(), m_broker->log().right(2000).constData());
    QVERIFY(m_sim.control(QStringLiteral("weigh 1 5.5")).startsWith(u"done"));
    m_broker->stop();
    QVERIFY2(waitUntil([&] { return log().contains("MQTT: нет связи с брокером"); }),
             m_collector->diagnostics());
    for (const char* weigh : {"weigh 2 1.25", "weigh 4 2.5", "weigh 5 3.75"})
        QVERIFY(m_sim.control(QLatin1StringView(weigh)).startsWith(u"done"));
    QVERIFY2(waitUntil([&] { return storedRows() == 46; }), m_collector->diagnostics());
    QVERIFY(!allArrived());
    QVERIFY2(m_broker->start(), m_broker->log().right(2000).constData());
    QVERIFY2(waitUntil([&] { return allArrived(); }),
             qPrintable(missing().join(u'\n') + QString::fromUtf8(m_collector->diagnostics())));
    QVERIFY2(m_subscriber.mismatched().isEmpty(),
             qPrintable(m_subscriber.mismatched().join(u'\n')));
}

void MqttPublisherTest::collectorKilledMidPublish_noneLost_duplicatesKeepTheirKey() {
    const int before = storedRows();
    for (int i = 0; i < 6; ++i)
        m_sim.command(QStringLiteral("weigh %1 %2.5").arg(i + 1).arg(i * 10));
    // Killed as soon as the first of them is stored: the others are stored after the restart.
    QVERIFY2(waitUntil([&] { return storedRows() > before; }, PatienceMs, 5),
             m_collector->diagnostics());
    m_collector->kill();
    // The broker tells the others by the last will.
    QVERIFY(waitUntil([&] {
        return retained({QStringLiteral("status")})[QStringLiteral("status")][u"online"] ==
               QJsonValue(false);
    }));
    restartCollector(plainSection());
    QVERIFY2(waitUntil([&] { return storedRows() == before + 6; }), m_collector->diagnostics());
    QVERIFY2(waitUntil([&] { return allArrived(); }),
             qPrintable(missing().join(u'\n') + QString::fromUtf8(m_collector->diagnostics())));
    QVERIFY2(m_subscriber.mismatched().isEmpty(),
             qPrintable(m_subscriber.mismatched().join(u'\n')));
    qInfo("copies received twice after the kill: %d", m_subscriber.duplicates());
}

void MqttPublisherTest::wrongPassword_toldOnce_retried() {
    restartCollector("Enabled=1\r\nHost=127.0.0.1\r\nPort=" + QByteArray::number(m_port) +
                     "\r\nUser=kdm\r\nPassword=wrong\r\n");
    const auto attempts = [&] { return int(m_broker->log().count("not authorised")); };
    const int before = attempts();
    QVERIFY2(waitUntil([&] { return log().contains("MQTT: брокер 127.0.0.1:"); }),
             m_collector->diagnostics());
    const int stored = storedRows();
    QVERIFY(m_sim.control(QStringLiteral("weigh 6 7.75")).startsWith(u"done"));
    QVERIFY2(waitUntil([&] { return storedRows() == stored + 1; }), m_collector->diagnostics());
    // Tried again (after 1 s, then 2 s), told once.
    QVERIFY2(waitUntil([&] { return attempts() >= before + 3; }),
             m_broker->log().right(2000).constData());
    QCOMPARE(int(log().count("MQTT: брокер 127.0.0.1:")), 1);
    QVERIFY(!allArrived());
    restartCollector(plainSection());
    QVERIFY2(waitUntil([&] { return allArrived(); }),
             qPrintable(missing().join(u'\n') + QString::fromUtf8(m_collector->diagnostics())));
}

void MqttPublisherTest::tls_brokerCertificateChecked() {
    const QByteArray tls = "Enabled=1\r\nHost=localhost\r\nPort=" + QByteArray::number(m_tlsPort) +
                           "\r\nUser=kdm\r\nPassword=secret\r\nTls=1\r\nCaFile=";
    // A certificate no trusted authority signed: refused before the password goes out.
    restartCollector(tls + m_broker->path("other-ca.crt").toUtf8() + "\r\n");
    QVERIFY2(waitUntil([&] { return log().contains("MQTT: брокер localhost:"); }),
             m_collector->diagnostics());
    const int before = storedRows();
    QVERIFY(m_sim.control(QStringLiteral("weigh 8 9.25")).startsWith(u"done"));
    QVERIFY2(waitUntil([&] { return storedRows() == before + 1; }), m_collector->diagnostics());
    QVERIFY(!allArrived());
    restartCollector(tls + m_broker->path("ca.crt").toUtf8() + "\r\n");
    QVERIFY2(waitUntil([&] { return allArrived(); }),
             qPrintable(missing().join(u'\n') + QString::fromUtf8(m_collector->diagnostics())));
    QVERIFY2(log().contains("MQTT: связь с брокером localhost:"), log().right(3000).constData());
}

QTEST_GUILESS_MAIN(MqttPublisherTest)
#include "tst_mqttpublisher.moc"
