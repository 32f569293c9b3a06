#include "gateway/mqttmessages.h"

#include "central/centraloutbox.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The table's local time "yyyy-MM-dd HH:mm:ss" as local time with its offset, and as UTC.
void putTimes(QJsonObject& o, const QDateTime& local) {
    if (!local.isValid()) {
        o.insert(QStringLiteral("time"), QJsonValue::Null);
        o.insert(QStringLiteral("time_utc"), QJsonValue::Null);
        return;
    }
    o.insert(QStringLiteral("time"),
             local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate));
    o.insert(QStringLiteral("time_utc"), local.toUTC().toString(Qt::ISODate));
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
    // "+00" as the outbox writes it: ISO wants "Z".
    QString changed = e.changedAt;
    if (changed.endsWith(QStringLiteral("+00")))
        changed.chop(3);
    const QDateTime changedAt =
        QDateTime::fromString(changed, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    o.insert(QStringLiteral("changed_utc"),
             changedAt.isValid() ? QJsonValue(QDateTime(changedAt.date(), changedAt.time(), Qt::UTC)
                                                  .toString(Qt::ISODateWithMs))
                                 : QJsonValue());
    if (e.kind != 'D') {
        o.insert(QStringLiteral("number"), e.ID);
        o.insert(QStringLiteral("component"), e.Component);
        o.insert(QStringLiteral("weight"),
                 e.Weight ? QJsonValue(plainWeight(*e.Weight)) : QJsonValue());
        putTimes(o, QDateTime::fromString(e.DateTime, QStringLiteral("yyyy-MM-dd HH:mm:ss")));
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
