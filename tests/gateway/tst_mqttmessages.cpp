// The MQTT publisher's payloads as a subscriber parses them: numbers as numbers, the terminal's
// local time with the offset of its zone and the same instant in UTC (zones east and west of UTC
// and one of half an hour), the outbox's UTC stamp in ISO form, a deletion with its row only.
#include "central/centraloutbox.h"
#include "gateway/mqttmessages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <ctime>

class MqttMessagesTest : public QObject {
    Q_OBJECT

private slots:
    void weighing_timesInTheZoneAndUtc_data();
    void weighing_timesInTheZoneAndUtc();
    void deletion_carriesItsRowOnly();
    void oddValues_stillParse_data();
    void oddValues_stillParse();
};

void MqttMessagesTest::weighing_timesInTheZoneAndUtc_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("utc");
    // POSIX zone texts: no time zone database needed.
    QTest::newRow("east") << QByteArray("MSK-3") << "2026-12-14 10:03:11"
                          << "2026-12-14T10:03:11+03:00"
                          << "2026-12-14T07:03:11Z";
    QTest::newRow("west, the UTC date the next day") << QByteArray("EST5") << "2026-12-15 22:30:00"
                                                     << "2026-12-15T22:30:00-05:00"
                                                     << "2026-12-16T03:30:00Z";
    QTest::newRow("half an hour, the UTC date the day before")
        << QByteArray("IST-5:30") << "2026-12-17 02:00:59"
        << "2026-12-17T02:00:59+05:30"
        << "2026-12-16T20:30:59Z";
}

void MqttMessagesTest::weighing_timesInTheZoneAndUtc() {
    QFETCH(QByteArray, zone);
    QFETCH(QString, stored);
    QFETCH(QString, local);
    QFETCH(QString, utc);
    const QByteArray before = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    OutboxEntry e;
    e.seq = 1043;
    e.kind = 'I';
    e.rowId = 981;
    e.DateTime = stored;
    e.Weight = double(12.3f);
    e.Component = 3;
    e.ID = 1207;
    e.CompDateTime = stored.left(10) + QStringLiteral(" 00:00:00");
    e.changedAt = QStringLiteral("2026-12-14 07:03:12.480+00");
    const QJsonObject o =
        QJsonDocument::fromJson(MqttMessages::changePayload(QStringLiteral("line1"), e)).object();
    qputenv("TZ", before);
    tzset();
    QCOMPARE(o[u"time"].toString(), local);
    QCOMPARE(o[u"time_utc"].toString(), utc);
    QCOMPARE(o[u"changed_utc"].toString(), QStringLiteral("2026-12-14T07:03:12.480Z"));
    // Numbers as numbers; the single-precision weight as the terminal shows it.
    QVERIFY(o[u"weight"].isDouble());
    QCOMPARE(o[u"weight"].toDouble(), 12.3);
    QCOMPARE(o[u"seq"].toInteger(), 1043);
    QCOMPARE(o[u"row"].toInteger(), 981);
    QCOMPARE(o[u"number"].toInteger(), 1207);
    QCOMPARE(o[u"component"].toInteger(), 3);
    QCOMPARE(o[u"kind"].toString(), QStringLiteral("weighing"));
    QCOMPARE(o[u"component_date"].toString(), stored.left(10));
    QCOMPARE(MqttMessages::changeTopic(QStringLiteral("kdm/line1"), e.seq),
             QByteArray("kdm/line1/weighings/1043"));
}

void MqttMessagesTest::deletion_carriesItsRowOnly() {
    OutboxEntry e;
    e.seq = 7;
    e.kind = 'D';
    e.rowId = 5;
    e.changedAt = QStringLiteral("2026-12-14 07:03:12.480+00");
    const QJsonObject o =
        QJsonDocument::fromJson(MqttMessages::changePayload(QStringLiteral("line1"), e)).object();
    QCOMPARE(o.keys(), (QStringList{QStringLiteral("changed_utc"), QStringLiteral("kind"),
                                    QStringLiteral("row"), QStringLiteral("seq"),
                                    QStringLiteral("station")}));
    QCOMPARE(o[u"kind"].toString(), QStringLiteral("deletion"));
    QCOMPARE(o[u"row"].toInteger(), 5);
}

// The payload is written by hand, not through QJsonObject: what a station's name or a broken row
// may hold must still give JSON a subscriber parses to the same values.
void MqttMessagesTest::oddValues_stillParse_data() {
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("changedAt");
    QTest::newRow("quotes, backslash, control and Cyrillic in the name")
        << QStringLiteral("линия \"1\"\\a\tb\x01") << "2026-12-14 10:03:11"
        << "2026-12-14 07:03:12.480+00";
    QTest::newRow("a time the table should not hold") << QStringLiteral("line1") << "14.12.2026"
                                                      << "garbage";
}

void MqttMessagesTest::oddValues_stillParse() {
    QFETCH(QString, station);
    QFETCH(QString, stored);
    QFETCH(QString, changedAt);
    OutboxEntry e;
    e.seq = 9;
    e.rowId = 8;
    e.DateTime = stored;
    e.Weight = 1e7;
    e.ID = 4;
    e.CompDateTime = stored;
    e.changedAt = changedAt;
    QJsonParseError error;
    const QJsonObject o =
        QJsonDocument::fromJson(MqttMessages::changePayload(station, e), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(o[u"station"].toString(), station);
    QCOMPARE(o[u"weight"].toDouble(), 1e7);
    QCOMPARE(o.keys().size(), 11);
    QCOMPARE(o[u"time"].isNull(), stored.size() != 19);
    QCOMPARE(o[u"changed_utc"].isNull(), changedAt.size() != 26);
}

QTEST_GUILESS_MAIN(MqttMessagesTest)
#include "tst_mqttmessages.moc"
