/*
 * Turns collector messages into length-prefixed CBOR frames and back. encodeMessage builds a map
 * from type, request id and body and puts its big-endian size in front. CollectorMessageDecoder
 * keeps the received bytes in a buffer and checks each length prefix as soon as its four bytes are
 * there. next() cuts one frame off the front, parses it with QCborStreamReader and hands the map
 * to messageFrom, which checks the three keys. Every error goes through fail(), which empties the
 * buffer, so the decoder stays failed for good.
 */
#include "collector/collectorprotocol.h"

#include <QCborStreamReader>
#include <QCborValue>
#include <QtEndian>

namespace {

enum Key : qint64 { TypeKey = 0, RequestIdKey = 1, BodyKey = 2 };

constexpr qsizetype PrefixBytes = 4;

quint32 prefixAt(const QByteArray& buffer) {
    return qFromBigEndian<quint32>(buffer.constData());
}

// The message in `map`, or the reason it is none.
std::optional<CollectorMessage> messageFrom(const QCborMap& map, QString& error) {
    // This array is indexed by key number, and the range check below runs before the index is
    // used, so only 0 to 2 ever reach it.
    bool seen[BodyKey + 1] = {};
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QCborValue key = it.key();
        // toInteger() of a double out of range is undefined: only integers are read.
        const qint64 number = key.isInteger() ? key.toInteger() : -1;
        if (number < TypeKey || number > BodyKey) {
            error = QStringLiteral("unknown key in message");
            return std::nullopt;
        }
        if (seen[number]) {
            error = QStringLiteral("duplicate key in message");
            return std::nullopt;
        }
        seen[number] = true;
    }
    const QCborValue type = map.value(TypeKey);
    // A type that is not an integer becomes -1 and so fails the range test. A missing key reads as
    // undefined, which changes only the error text.
    const qint64 typeNumber = type.isInteger() ? type.toInteger() : -1;
    if (typeNumber < qint64(CollectorMessageType::Hello) ||
        typeNumber > qint64(CollectorMessageType::Answer)) {
        error = type.isUndefined() ? QStringLiteral("message without a type")
                                   : QStringLiteral("unknown message type");
        return std::nullopt;
    }
    CollectorMessage message;
    message.type = CollectorMessageType(typeNumber);

    const QCborValue requestId = map.value(RequestIdKey);
    if (carriesRequestId(message.type)) {
        // Zero is refused, so request ids start at 1.
        if (!requestId.isInteger() || requestId.toInteger() <= 0) {
            error = QStringLiteral("request id missing or not a positive integer");
            return std::nullopt;
        }
        message.requestId = quint64(requestId.toInteger());
    } else if (!requestId.isUndefined()) {
        error = QStringLiteral("request id in a message that carries none");
        return std::nullopt;
    }

    const QCborValue body = map.value(BodyKey);
    if (!body.isMap()) {
        error = QStringLiteral("message body missing or not a map");
        return std::nullopt;
    }
    message.body = body.toMap();
    return message;
}

} // namespace

bool carriesRequestId(CollectorMessageType type) {
    return type == CollectorMessageType::Request || type == CollectorMessageType::Answer;
}

QByteArray encodeMessage(const CollectorMessage& message) {
    QCborMap map;
    map.insert(TypeKey, qint64(message.type));
    if (carriesRequestId(message.type))
        map.insert(RequestIdKey, qint64(message.requestId));
    map.insert(BodyKey, message.body);
    const QByteArray payload = map.toCborValue().toCbor();
    // Only the map is measured, not the prefix: a payload of exactly 65536 bytes is still sent, as
    // a 65540-byte frame.
    if (payload.size() > CollectorMaxMessageBytes)
        return {};
    QByteArray frame(PrefixBytes, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), frame.data());
    return frame + payload;
}

void CollectorMessageDecoder::feed(const QByteArray& bytes) {
    if (failed())
        return;
    m_buffer += bytes;
    checkPrefix();
}

void CollectorMessageDecoder::checkPrefix() {
    if (m_buffer.size() < PrefixBytes)
        return;
    const quint32 length = prefixAt(m_buffer);
    // Example: the prefix bytes 00 01 00 01 read as 65537, one over the limit, so the link fails
    // after only those four bytes have been seen.
    if (length > quint32(CollectorMaxMessageBytes))
        fail(QStringLiteral("message of %1 bytes over the limit of %2")
                 .arg(length)
                 .arg(CollectorMaxMessageBytes));
}

std::optional<CollectorMessage> CollectorMessageDecoder::next() {
    if (failed() || m_buffer.size() < PrefixBytes)
        return std::nullopt;
    const qsizetype length = qsizetype(prefixAt(m_buffer));
    // Example: a prefix of 10 needs 14 bytes in the buffer. With 12 bytes nothing is taken, and
    // the bytes wait for the next feed().
    if (m_buffer.size() < PrefixBytes + length)
        return std::nullopt;
    const QByteArray payload = m_buffer.mid(PrefixBytes, length);
    m_buffer.remove(0, PrefixBytes + length);

    QCborStreamReader reader(payload);
    // Peeking at the first item makes a frame that is not a map fail before it is parsed.
    if (reader.type() != QCborStreamReader::Map) {
        fail(QStringLiteral("message is not a CBOR map"));
        return std::nullopt;
    }
    const QCborValue value = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError || !value.isMap()) {
        fail(QStringLiteral("malformed CBOR in message: %1").arg(reader.lastError().toString()));
        return std::nullopt;
    }
    // The prefix may claim more bytes than the map uses; those leftover bytes would be a second
    // item inside one frame.
    if (reader.currentOffset() != payload.size()) {
        fail(QStringLiteral("trailing bytes after the message"));
        return std::nullopt;
    }
    QString error;
    std::optional<CollectorMessage> message = messageFrom(value.toMap(), error);
    if (!message) {
        fail(error);
        return std::nullopt;
    }
    // The next frame's prefix may already sit at the front of the buffer, so checking it now fails
    // an oversized frame without waiting for more bytes.
    checkPrefix();
    return message;
}

void CollectorMessageDecoder::fail(const QString& error) {
    m_error = error;
    // With the error set and the buffer empty, feed() and next() do nothing from now on.
    m_buffer.clear();
}
