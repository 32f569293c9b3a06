#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

struct OutboxEntry;

// The publisher's messages, as JSON: numbers as numbers, the terminal's times as local time with
// its offset and as UTC. A weighing's change is keyed by the station and its seq (the change's
// number in the station's outbox, never given twice): a subscriber that gets one twice (after a
// reconnect) drops it by that key.
namespace MqttMessages {

// <root>/weighings/<seq>
QByteArray changeTopic(const QString& root, qint64 seq);
QByteArray changePayload(const QString& station, const OutboxEntry& entry);

// <root>/weight, retained: the live weight and whether it is the terminal's current value.
QByteArray weightTopic(const QString& root);
QByteArray weightPayload(const QString& station, double weight, bool current, const QDateTime& at);

// <root>/link, retained: the line's state (collecting, no_answer, waiting, off).
QByteArray linkTopic(const QString& root);
QByteArray linkPayload(const QString& station, const QString& state, const QDateTime& at);

// <root>/status, retained: online while the publisher is connected; offline by the broker's last
// will when the connection ends without a goodbye, or by the publisher when it closes.
QByteArray statusTopic(const QString& root);
QByteArray statusPayload(const QString& station, bool online);

} // namespace MqttMessages
