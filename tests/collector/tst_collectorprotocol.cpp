/*
 * Tests the framing of collector messages: a four-byte big-endian length prefix followed by one
 * CBOR map whose integer keys 0, 1 and 2 hold the type, the request id and the body. encodeMessage
 * builds such frames. CollectorMessageDecoder takes bytes in any chunks through feed() and hands
 * back whole messages through next(). Once it fails, failed() and error() report it and it yields
 * nothing more. The cases cover round trips under different chunkings, a table of accepted and
 * rejected frames, the size check on a prefix before any payload arrives, and the encoder's
 * refusal of oversized messages.
 */
#include "collector/collectorprotocol.h"

#include <QCborArray>
#include <QCborValue>
#include <QTest>
#include <QtEndian>

namespace {

QByteArray framed(const QByteArray& payload) {
    // The four bytes are left uninitialized because qToBigEndian overwrites all of them on the
    // next line.
    QByteArray prefix(4, Qt::Uninitialized);
    // The payload length is written as 32 bits, most significant byte first: a 3-byte payload
    // gives the prefix 00 00 00 03.
    qToBigEndian<quint32>(quint32(payload.size()), prefix.data());
    return prefix + payload;
}

QByteArray framedMap(const QCborMap& map) {
    return framed(map.toCborValue().toCbor());
}

QCborMap sampleBody() {
    QCborMap weight;
    weight.insert(QStringLiteral("value"), 1234.5);
    weight.insert(QStringLiteral("stable"), true);
    QCborMap body;
    body.insert(QStringLiteral("weight"), weight);
    body.insert(QStringLiteral("station"), QStringLiteral("Линия 1"));
    body.insert(QStringLiteral("outputs"), QCborArray{1, 0, 1});
    return body;
}

} // namespace

class TestCollectorProtocol : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_splitAnywhere();
    void frames_data();
    void frames();
    void oversizedPrefix_failsBeforeThePayload();
    void oversizedMessage_isNotEncoded();
};

// Every type survives encoding, whether the frames arrive at once or a byte at a time.
void TestCollectorProtocol::roundTrip_splitAnywhere() {
    QList<CollectorMessage> sent;
    for (int t = int(CollectorMessageType::Hello); t <= int(CollectorMessageType::Answer); ++t) {
        CollectorMessage message;
        message.type = CollectorMessageType(t);
        // Only types that carry an id get one, and 1000 + t keeps each id distinct. The others
        // must send 0, since the decoder rejects a request id on them (see the "state with a
        // request id" row).
        message.requestId = carriesRequestId(message.type) ? quint64(1000 + t) : 0;
        // Odd types carry a nested body with a double, a bool, text and an array, while even types
        // carry an empty map, so both shapes make the round trip.
        message.body = t % 2 ? sampleBody() : QCborMap();
        sent << message;
    }
    QByteArray stream;
    for (const CollectorMessage& message : sent)
        stream += encodeMessage(message);

    // The steps are the whole stream, one byte and seven bytes. Seven does not line up with frame
    // boundaries, so prefixes and payloads get cut mid-way, and mid() simply returns a shorter
    // last chunk.
    for (const qsizetype step : {stream.size(), qsizetype(1), qsizetype(7)}) {
        CollectorMessageDecoder decoder;
        QList<CollectorMessage> got;
        for (qsizetype at = 0; at < stream.size(); at += step) {
            decoder.feed(stream.mid(at, step));
            // The decoder is drained after every feed, because one chunk can complete several
            // frames.
            while (const auto message = decoder.next())
                got << *message;
        }
        QVERIFY2(!decoder.failed(), qPrintable(decoder.error()));
        QCOMPARE(got.size(), sent.size());
        for (int i = 0; i < sent.size(); ++i) {
            QCOMPARE(got[i].type, sent[i].type);
            QCOMPARE(got[i].requestId, sent[i].requestId);
            QCOMPARE(got[i].body, sent[i].body);
        }
    }
}

// `bytes` is fed at once: `good` messages come out, then the decoder fails or waits for more.
void TestCollectorProtocol::frames_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("good");
    QTest::addColumn<bool>("fails");

    // Builds a frame from integer keys, so a row can leave out, add or mistype single fields.
    const auto map = [](std::initializer_list<std::pair<qint64, QCborValue>> fields) {
        QCborMap m;
        for (const auto& [key, value] : fields)
            m.insert(key, value);
        return framedMap(m);
    };
    const QByteArray hello = map({{0, 1}, {2, QCborMap()}});

    QTest::newRow("hello") << hello << 1 << false;
    QTest::newRow("request") << map({{0, 5}, {1, 42}, {2, QCborMap()}}) << 1 << false;
    // One byte short of a whole frame gives no message and no failure: the decoder waits.
    QTest::newRow("half a frame waits") << hello.left(hello.size() - 1) << 0 << false;
    // The prefix of an empty frame is replaced by one at the limit, as the row name says. The
    // length is allowed, so with no payload yet the decoder waits instead of failing.
    QTest::newRow("prefix at the limit waits")
        << framed(QByteArray()).replace(0, 4, QByteArray::fromHex("00010000")) << 0 << false;
    // A zero-length payload holds no map at all, so it fails rather than giving an empty message.
    QTest::newRow("empty payload") << framed(QByteArray()) << 0 << true;
    QTest::newRow("array") << framed(QCborValue(QCborArray{0, 1}).toCbor()) << 0 << true;
    QTest::newRow("integer") << framed(QCborValue(5).toCbor()) << 0 << true;
    // Raw bytes are used here because QCborValue never writes a map cut short.
    QTest::newRow("truncated map") << framed(QByteArray::fromHex("a20001")) << 0 << true;
    // A complete map followed by one extra byte fails: the payload must be exactly one map.
    QTest::newRow("trailing bytes")
        << framed(QCborValue(QCborMap{{0, 1}, {2, QCborMap()}}).toCbor() + '\0') << 0 << true;
    // Raw bytes again, because QCborMap::insert replaces an existing key and cannot produce a
    // duplicate.
    QTest::newRow("duplicate key") << framed(QByteArray::fromHex("a30001000102a0")) << 0 << true;
    QTest::newRow("unknown key") << map({{0, 1}, {2, QCborMap()}, {3, 0}}) << 0 << true;
    QTest::newRow("text key")
        << framed(QCborValue(QCborMap{{0, 1}, {2, QCborMap()}, {QStringLiteral("x"), 0}}).toCbor())
        << 0 << true;
    QTest::newRow("no type") << map({{2, QCborMap()}}) << 0 << true;
    QTest::newRow("type 0") << map({{0, 0}, {2, QCborMap()}}) << 0 << true;
    QTest::newRow("type 7") << map({{0, 7}, {2, QCborMap()}}) << 0 << true;
    // The type must be a CBOR integer; 1.0 is refused even though it equals 1.
    QTest::newRow("type as a double") << map({{0, 1.0}, {2, QCborMap()}}) << 0 << true;
    // A double key, here beyond qint64's range, is refused just like a text key.
    QTest::newRow("key as a huge double")
        << framed(QCborValue(QCborMap{{0, 1}, {2, QCborMap()}, {-1.2e19, 0}}).toCbor()) << 0
        << true;
    QTest::newRow("type as text") << map({{0, QStringLiteral("1")}, {2, QCborMap()}}) << 0 << true;
    QTest::newRow("request without id") << map({{0, 5}, {2, QCborMap()}}) << 0 << true;
    QTest::newRow("request id 0") << map({{0, 5}, {1, 0}, {2, QCborMap()}}) << 0 << true;
    QTest::newRow("request id as text")
        << map({{0, 6}, {1, QStringLiteral("1")}, {2, QCborMap()}}) << 0 << true;
    QTest::newRow("state with a request id") << map({{0, 3}, {1, 1}, {2, QCborMap()}}) << 0 << true;
    QTest::newRow("no body") << map({{0, 3}}) << 0 << true;
    QTest::newRow("body an array") << map({{0, 3}, {2, QCborArray()}}) << 0 << true;
    // Only the first hello comes out. The frame of type 9 fails the decoder, and the hello after
    // it is never returned.
    QTest::newRow("good then bad then good")
        << hello + map({{0, 9}, {2, QCborMap()}}) + hello << 1 << true;
}

void TestCollectorProtocol::frames() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, good);
    QFETCH(bool, fails);

    CollectorMessageDecoder decoder;
    decoder.feed(bytes);
    int count = 0;
    while (decoder.next())
        ++count;
    QCOMPARE(count, good);
    QCOMPARE(decoder.failed(), fails);
    // Error text is present exactly when the decoder has failed.
    QCOMPARE(decoder.error().isEmpty(), !fails);
    if (fails) {
        // Nothing more once failed, not even a good frame.
        decoder.feed(framedMap(QCborMap{{0, 1}, {2, QCborMap()}}));
        QVERIFY(!decoder.next());
    }
}

void TestCollectorProtocol::oversizedPrefix_failsBeforeThePayload() {
    CollectorMessageDecoder decoder;
    // Two bytes are only half a prefix, so nothing can be judged yet.
    decoder.feed(QByteArray::fromHex("0001"));
    QVERIFY(!decoder.failed());
    decoder.feed(QByteArray::fromHex("0001"));
    // With all four bytes in, the length is refused at once, before any payload. The error names
    // that length, 65537.
    QVERIFY(decoder.failed());
    QVERIFY2(decoder.error().contains(QLatin1String("65537")), qPrintable(decoder.error()));

    // The same after a good message in the same chunk: the next prefix is checked at once.
    CollectorMessageDecoder after;
    // A good State frame is followed in the same chunk by a prefix far over the limit.
    after.feed(encodeMessage({CollectorMessageType::State, 0, {}}) +
               QByteArray::fromHex("7fffffff"));
    // The message that came before the bad prefix is still handed out.
    QVERIFY(after.next());
    QVERIFY(after.failed());
}

void TestCollectorProtocol::oversizedMessage_isNotEncoded() {
    CollectorMessage message{CollectorMessageType::State, 0, {}};
    // A blob of the full limit makes the encoded frame larger than allowed, so encodeMessage
    // returns an empty array.
    message.body.insert(QStringLiteral("blob"), QByteArray(CollectorMaxMessageBytes, 'x'));
    QVERIFY(encodeMessage(message).isEmpty());
    // Inserting under the same key replaces the blob. One 100 bytes shorter encodes, and the
    // decoder accepts its frame.
    message.body.insert(QStringLiteral("blob"), QByteArray(CollectorMaxMessageBytes - 100, 'x'));
    const QByteArray frame = encodeMessage(message);
    QVERIFY(!frame.isEmpty());
    CollectorMessageDecoder decoder;
    decoder.feed(frame);
    QVERIFY(decoder.next());
}

// Supplies a main() that runs the test object under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCollectorProtocol)
#include "tst_collectorprotocol.moc"
