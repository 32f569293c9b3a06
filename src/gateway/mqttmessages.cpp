#include "gateway/mqttmessages.h"

#include "central/centraloutbox.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>

namespace {

// The offset from UTC of a local time. The system's time zone lookup costs tens of microseconds a
// call, and a backlog of weighings comes hour after hour: the last hour's answer is kept. A
// change of the offset falls on a full hour in the zones the terminals run in.
int localOffset(const QDate& date, const QTime& time) {
    static QDate cachedDate;
    static int cachedHour = -1;
    static int cachedOffset = 0;
    if (date != cachedDate || time.hour() != cachedHour) {
        cachedDate = date;
        cachedHour = time.hour();
        cachedOffset = QDateTime(date, QTime(time.hour(), 0), Qt::LocalTime).offsetFromUtc();
    }
    return cachedOffset;
}

// The table's local time "yyyy-MM-dd HH:mm:ss" as local time with its offset, and as UTC.
void putTimes(QJsonObject& o, const QDate& date, const QTime& time) {
    if (!date.isValid() || !time.isValid()) {
        o.insert(QStringLiteral("time"), QJsonValue::Null);
        o.insert(QStringLiteral("time_utc"), QJsonValue::Null);
        return;
    }
    const int offset = localOffset(date, time);
    // Formatted by hand: QDateTime's ISO text costs more than the rest of the message.
    const auto iso = [](const QDate& d, const QTime& t, const char* zone) {
        char text[40];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s", d.year(), d.month(),
                      d.day(), t.hour(), t.minute(), t.second(), zone);
        return QString::fromLatin1(text);
    };
    char zone[16];
    const int minutes = std::abs(offset) / 60;
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    const QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-offset);
    o.insert(QStringLiteral("time"), iso(date, time, zone));
    o.insert(QStringLiteral("time_utc"), iso(utc.date(), utc.time(), "Z"));
}

void putTimes(QJsonObject& o, const QDateTime& local) {
    putTimes(o, local.date(), local.time());
}

// "yyyy-MM-dd HH:mm:ss" read by position (the format parser is slow for a backlog).
void putTableTimes(QJsonObject& o, const QString& text) {
    const auto number = [&text](int from, int length) {
        return QStringView(text).mid(from, length).toInt();
    };
    if (text.size() != 19 || text[10] != u' ') {
        putTimes(o, QDate(), QTime());
        return;
    }
    putTimes(o, QDate(number(0, 4), number(5, 2), number(8, 2)),
             QTime(number(11, 2), number(14, 2), number(17, 2)));
}

// The terminal's weights are single precision: seven digits say all they hold, and a subscriber
// sees 12.3, not 12.300000190734863.
double plainWeight(double weight) {
    return QString::number(weight, 'g', 7).toDouble();
}

QByteArray compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString kindName(char kind) {
    switch (kind) {
    case 'I':
        return QStringLiteral("weighing");
    case 'U':
        return QStringLiteral("correction");
    case 'D':
        return QStringLiteral("deletion");
    }
    return QStringLiteral("unknown");
}

} // namespace

namespace MqttMessages {

QByteArray changeTopic(const QString& root, qint64 seq) {
    return (root + QStringLiteral("/weighings/") + QString::number(seq)).toUtf8();
}

QByteArray changePayload(const QString& station, const OutboxEntry& e) {
    QJsonObject o{{QStringLiteral("station"), station},
                  {QStringLiteral("seq"), e.seq},
                  {QStringLiteral("kind"), kindName(e.kind)},
                  {QStringLiteral("row"), e.rowId}};
    // "yyyy-MM-dd HH:mm:ss.SSS+00" as the outbox writes it: ISO 8601 in UTC.
    const QString& c = e.changedAt;
    o.insert(QStringLiteral("changed_utc"),
             c.size() == 26 && c[10] == u' ' && c.endsWith(QStringLiteral("+00"))
                 ? QJsonValue(c.left(10) + u'T' + c.mid(11, 12) + u'Z')
                 : QJsonValue());
    if (e.kind != 'D') {
        o.insert(QStringLiteral("number"), e.ID);
        o.insert(QStringLiteral("component"), e.Component);
        o.insert(QStringLiteral("weight"),
                 e.Weight ? QJsonValue(plainWeight(*e.Weight)) : QJsonValue());
        putTableTimes(o, e.DateTime);
        o.insert(QStringLiteral("component_date"), e.CompDateTime.left(10));
    }
    return compact(o);
}

QByteArray weightTopic(const QString& root) {
    return (root + QStringLiteral("/weight")).toUtf8();
}

QByteArray weightPayload(const QString& station, double weight, bool current, const QDateTime& at) {
    QJsonObject o{{QStringLiteral("station"), station},
                  {QStringLiteral("weight"), plainWeight(weight)},
                  {QStringLiteral("current"), current}};
    putTimes(o, at);
    return compact(o);
}

QByteArray linkTopic(const QString& root) {
    return (root + QStringLiteral("/link")).toUtf8();
}

QByteArray linkPayload(const QString& station, const QString& state, const QDateTime& at) {
    QJsonObject o{{QStringLiteral("station"), station}, {QStringLiteral("state"), state}};
    putTimes(o, at);
    return compact(o);
}

QByteArray statusTopic(const QString& root) {
    return (root + QStringLiteral("/status")).toUtf8();
}

QByteArray statusPayload(const QString& station, bool online) {
    return compact(
        QJsonObject{{QStringLiteral("station"), station}, {QStringLiteral("online"), online}});
}

} // namespace MqttMessages
