// The statistics window's texts: lengths of time, reply times, exception codes, outages.
#include "link/statisticstexts.h"

#include <QTest>

using namespace StatisticsTexts;

class StatisticsTextsTest : public QObject {
    Q_OBJECT

private slots:
    void durationText_data();
    void durationText();
    void replyTimesAndExceptions();
    void outageLength_lastingOrEnded();
    void modbusServer_offListeningOrNot();
    void mqttPublisher_offConnectedOrNot();
};

void StatisticsTextsTest::durationText_data() {
    QTest::addColumn<qint64>("microseconds");
    QTest::addColumn<QString>("text");
    // The decimal separator is a comma.
    QTest::newRow("zero") << qint64(0) << QStringLiteral("0,0 с");
    QTest::newRow("tenths rounded") << qint64(12'345'678) << QStringLiteral("12,3 с");
    // 59,949,999 µs is 59.949999 s, which rounds to 59,9, so the text stays in seconds.
    QTest::newRow("just under a minute") << qint64(59'949'999) << QStringLiteral("59,9 с");
    // 59.95 s rounds to 60.0 first, and only then is the minute form chosen, giving 1 minute and
    // 00 seconds.
    QTest::newRow("rounds up to a minute") << qint64(59'950'000) << QStringLiteral("1 мин 00 с");
    QTest::newRow("a minute") << qint64(60'000'000) << QStringLiteral("1 мин 00 с");
    // 245.9 s is 4 min 5.9 s; in the minute form the seconds are cut, not rounded, giving 05.
    QTest::newRow("minutes") << qint64(245'900'000) << QStringLiteral("4 мин 05 с");
    // 7507 s is 7200 + 300 + 7, so 2 h 05 min 07 s, with minutes and seconds padded to two digits.
    QTest::newRow("hours") << qint64(7'507'000'000) << QStringLiteral("2 ч 05 мин 07 с");
    // In the day form the 59 seconds are dropped, not rounded into the minutes.
    QTest::newRow("days drop the seconds")
        << qint64((3LL * 86400 + 2 * 3600 + 5 * 60 + 59) * 1'000'000)
        << QStringLiteral("3 сут 02 ч 05 мин");
    // Days are the largest unit, so a year stays as 365 days.
    QTest::newRow("a year") << qint64(365LL * 86400 * 1'000'000)
                            << QStringLiteral("365 сут 00 ч 00 мин");
}

void StatisticsTextsTest::durationText() {
    QFETCH(qint64, microseconds);
    QFETCH(QString, text);
    QCOMPARE(StatisticsTexts::durationText(microseconds), text);
}

void StatisticsTextsTest::replyTimesAndExceptions() {
    // An empty ReplyTimes gives a dash.
    QCOMPARE(replyTimesText({}), QStringLiteral("—"));
    LinkStatistics::ReplyTimes times;
    times.samples = 175;
    times.minMs = 0.46;
    times.medianMs = 0.8;
    times.maxMs = 44.6;
    // 0.46 ms is shown to one decimal as 0,5.
    QCOMPARE(replyTimesText(times),
             QStringLiteral("мин 0,5 мс, медиана 0,8 мс, макс 44,6 мс (по 175 последним ответам)"));
    // The count's words take its form.
    for (const auto& [samples, tail] :
         {std::pair{1, "(по 1 последнему ответу)"}, std::pair{3, "(по 3 последним ответам)"},
          std::pair{11, "(по 11 последним ответам)"}, std::pair{21, "(по 21 последнему ответу)"}}) {
        times.samples = samples;
        QVERIFY(replyTimesText(times).endsWith(QString::fromUtf8(tail)));
    }

    QCOMPARE(exceptionsText(0, {}), QStringLiteral("0"));
    // Codes are listed in ascending order whatever their input order, each with its own count.
    QCOMPARE(exceptionsText(3, {{4, 2}, {2, 1}}), QStringLiteral("3 (код 2: 1, код 4: 2)"));
}

void StatisticsTextsTest::outageLength_lastingOrEnded() {
    LinkStatistics::Outage outage;
    // A default Outage counts as still lasting, so its length is the time passed in; once lengthUs
    // is set, the passed time is ignored.
    QCOMPARE(outageLengthText(outage, 2'000'000), QStringLiteral("продолжается, 2,0 с"));
    outage.lengthUs = 1'100'000;
    QCOMPARE(outageLengthText(outage, 2'000'000), QStringLiteral("1,1 с"));
}

void StatisticsTextsTest::modbusServer_offListeningOrNot() {
    QCOMPARE(modbusServerText(std::nullopt), QStringLiteral("выключен"));
    LinkStatistics::ModbusServer server{QStringLiteral("0.0.0.0:502"), false, 0, 0, 0, 0};
    // A server that is not listening shows only its address, without counters.
    QCOMPARE(modbusServerText(server), QStringLiteral("не слушает 0.0.0.0:502"));
    server = {QStringLiteral("127.0.0.1:1502"), true, 2, 1500, 3, 1};
    QCOMPARE(
        modbusServerText(server),
        QStringLiteral("127.0.0.1:1502, клиентов 2, запросов 1500 (исключений 3), отключено 1"));
}

void StatisticsTextsTest::mqttPublisher_offConnectedOrNot() {
    QCOMPARE(mqttPublisherText(std::nullopt), QStringLiteral("выключена"));
    LinkStatistics::MqttPublisher publisher{QStringLiteral("broker:1883"), false, 12, {}};
    QCOMPARE(mqttPublisherText(publisher),
             QStringLiteral("broker:1883, нет подключения, к отправке 12, последняя отправка —"));
    publisher = {QStringLiteral("broker:8883"), true, 0,
                 QDateTime(QDate(2026, 12, 14), QTime(16, 45, 12))};
    QCOMPARE(mqttPublisherText(publisher),
             QStringLiteral("broker:8883, подключено, к отправке 0, последняя отправка "
                            "14.12.2026 16:45:12"));
}

QTEST_GUILESS_MAIN(StatisticsTextsTest)
#include "tst_statisticstexts.moc"
