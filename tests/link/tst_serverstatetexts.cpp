// The panel of the collector's servers: what it says in short, its tooltip, and when it shows.
#include "link/serverstatetexts.h"

#include <QTest>

using Modbus = std::optional<LinkStatistics::ModbusServer>;
using Mqtt = std::optional<LinkStatistics::MqttPublisher>;

// Registering the optional server structs as metatypes lets QTest::addColumn and QFETCH carry them
// as column types.
Q_DECLARE_METATYPE(Modbus)
Q_DECLARE_METATYPE(Mqtt)

class ServerStateTextsTest : public QObject {
    Q_OBJECT

private slots:
    // QTest pairs panel_data with panel by name, so panel runs once per row added here, and each
    // value is fetched by its column name.
    void panel_data();
    void panel();
};

void ServerStateTextsTest::panel_data() {
    QTest::addColumn<Modbus>("modbus");
    QTest::addColumn<Mqtt>("mqtt");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tipHas"); // in the tooltip, among the rest
    // The expected trouble flag is true in the rows where the Modbus server is not listening or
    // the publisher is away, including the combined row, where Modbus itself is fine.
    QTest::addColumn<bool>("trouble");

    const QString address = QStringLiteral("127.0.0.1:1502");
    // The counters stay fixed at 1500 requests, 3 exceptions and 1 disconnect, so a row's tooltip
    // can quote them literally, as the no-client row does.
    const auto listening = [&](int clients) {
        return Modbus(LinkStatistics::ModbusServer{address, true, clients, 1500, 3, 1});
    };
    // A fixed publish time lets the tooltip's formatted time be matched as a literal.
    const QDateTime published(QDate(2026, 12, 14), QTime(18, 5, 9));
    const Mqtt connected(
        LinkStatistics::MqttPublisher{QStringLiteral("broker:1883"), true, 0, published});
    // The away publisher has 42 messages waiting and a null last-publish time.
    const Mqtt away(LinkStatistics::MqttPublisher{QStringLiteral("broker:1883"), false, 42, {}});

    // With nothing configured the text is empty, so panel also expects no tooltip and the panel
    // hidden.
    QTest::newRow("none configured") << Modbus() << Mqtt() << QString() << QStringList() << false;
    QTest::newRow("modbus, no client")
        << listening(0) << Mqtt() << QStringLiteral("Modbus TCP: 0 клиентов")
        << QStringList{QStringLiteral("Сервер Modbus TCP: 127.0.0.1:1502, клиентов 0, запросов "
                                      "1500 (исключений 3), отключено 1")}
        << false;
    // The rows for 1 and 3 clients check only the count's word form; the tooltip wording is
    // already checked by the no-client row.
    QTest::newRow("modbus, one client")
        << listening(1) << Mqtt() << QStringLiteral("Modbus TCP: 1 клиент") << QStringList()
        << false;
    QTest::newRow("modbus, three clients")
        << listening(3) << Mqtt() << QStringLiteral("Modbus TCP: 3 клиента") << QStringList()
        << false;
    QTest::newRow("modbus, not listening")
        << Modbus(LinkStatistics::ModbusServer{QStringLiteral("0.0.0.0:502"), false, 0, 0, 0, 0})
        << Mqtt() << QStringLiteral("Modbus TCP: не слушает")
        << QStringList{QStringLiteral("не слушает 0.0.0.0:502")} << true;
    QTest::newRow("mqtt connected")
        << Modbus() << connected << QStringLiteral("MQTT: связь есть, очередь 0")
        << QStringList{QStringLiteral("Публикация MQTT: broker:1883, подключено"),
                       QStringLiteral("14.12.2026 18:05:09")}
        << false;
    QTest::newRow("mqtt away with a backlog")
        << Modbus() << away << QStringLiteral("MQTT: нет связи с брокером, очередь 42")
        << QStringList{QStringLiteral("нет подключения, к отправке 42")} << true;
    // The parts are joined with " · " in the text, and the MQTT part starts a new line in the
    // tooltip. 21 takes the same word form as 1.
    QTest::newRow("both") << listening(21) << away
                          << QStringLiteral(
                                 "Modbus TCP: 21 клиент · MQTT: нет связи с брокером, очередь 42")
                          << QStringList{QStringLiteral("Сервер Modbus TCP: 127.0.0.1:1502"),
                                         QStringLiteral("\nПубликация MQTT: broker:1883")}
                          << true;
}

void ServerStateTextsTest::panel() {
    QFETCH(Modbus, modbus);
    QFETCH(Mqtt, mqtt);
    QFETCH(QString, text);
    QFETCH(QStringList, tipHas);
    QFETCH(bool, trouble);

    LinkStatistics statistics;
    statistics.setModbusServer(modbus);
    statistics.setMqttPublisher(mqtt);
    const ServerStateTexts::Panel panel = ServerStateTexts::panel(statistics);
    QCOMPARE(panel.text, text);
    // The panel shows exactly when its text is not empty.
    QCOMPARE(panel.shown, !text.isEmpty());
    QCOMPARE(panel.trouble, trouble);
    QCOMPARE(panel.toolTip.isEmpty(), text.isEmpty());
    // Each listed part only has to be contained in the tooltip, and a failure prints the whole
    // tooltip.
    for (const QString& part : tipHas)
        QVERIFY2(panel.toolTip.contains(part), qPrintable(panel.toolTip));
}

QTEST_GUILESS_MAIN(ServerStateTextsTest)
#include "tst_serverstatetexts.moc"
