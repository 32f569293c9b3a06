#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QString>
#include <QtGlobal>

#include <optional>

// The messages between a collector and the windows attached to it. A frame is a 4-byte big-endian
// length and then exactly one CBOR map: key 0 the type, key 1 the request id (Request and Answer
// only), key 2 the body (a map). The body's fields belong to the session and the collector, which
// check them; this layer checks only the frame and the three keys.

// A window and a collector of another version refuse each other in their Hellos.
constexpr int CollectorProtocolVersion = 2;
// No frame's map is larger; a length prefix over it ends the link before a byte of it is kept.
constexpr qsizetype CollectorMaxMessageBytes = 64 * 1024;

enum class CollectorMessageType {
    Hello = 1,
    Refusal = 2,
    State = 3,
    Change = 4,
    Request = 5,
    Answer = 6,
};

struct CollectorMessage {
    CollectorMessageType type = CollectorMessageType::Hello;
    quint64 requestId = 0;
    QCborMap body;
};

// Whether a message of `type` carries a request id.
bool carriesRequestId(CollectorMessageType type);

// The frame of `message`, its length prefix included; empty when its map would be over
// CollectorMaxMessageBytes (the sender logs that and sends nothing).
QByteArray encodeMessage(const CollectorMessage& message);

// Cuts the received bytes into messages. The first bad frame ends it: failed() is true from then
// on, error() says why (English, for the log) and next() yields nothing more, as the link carrying
// it is closed.
class CollectorMessageDecoder {
public:
    void feed(const QByteArray& bytes);
    // The next complete message, or nothing when none is complete yet (or after a failure).
    std::optional<CollectorMessage> next();
    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    void fail(const QString& error);
    // Checks the length prefix at the front as soon as it is there, so an oversized frame fails
    // before its bytes are kept.
    void checkPrefix();

    QByteArray m_buffer;
    QString m_error;
};
