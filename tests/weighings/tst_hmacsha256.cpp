// The seals' HMAC-SHA-256 gives the bytes Qt's own gives, for keys and messages on either side of
// SHA-256's block and padding boundaries, and RFC 4231's published code.
#include "weighings/hmacsha256.h"

#include <QMessageAuthenticationCode>
#include <QTest>

class TestHmacSha256 : public QObject {
    Q_OBJECT

private slots:
    void sameAsQt_data();
    void sameAsQt();
    void publishedCode();
};

void TestHmacSha256::sameAsQt_data() {
    QTest::addColumn<int>("keyBytes");
    // The seal key's 32 bytes, a whole block, and a key longer than a block (hashed first).
    for (const int keyBytes : {0, 32, 64, 100}) {
        // Around the lengths where the padding takes one more block.
        for (const int messageBytes : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000})
            QTest::addRow("key %d, message %d", keyBytes, messageBytes) << keyBytes;
    }
}

void TestHmacSha256::sameAsQt() {
    QFETCH(int, keyBytes);
    const int messageBytes = QString::fromLatin1(QTest::currentDataTag()).section(u' ', -1).toInt();
    QByteArray key;
    for (int i = 0; i < keyBytes; ++i)
        key.append(char(i * 7 + 3));
    QByteArray message;
    for (int i = 0; i < messageBytes; ++i)
        message.append(char(i * 13 + 1));
    const HmacSha256 mac(key);
    QCOMPARE(mac.mac(message).toHex(),
             QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toHex());
    // The key's blocks are hashed once: a second message under it is as right as the first.
    QCOMPARE(
        mac.mac(message + "x").toHex(),
        QMessageAuthenticationCode::hash(message + "x", key, QCryptographicHash::Sha256).toHex());
}

void TestHmacSha256::publishedCode() {
    // RFC 4231, test case 2.
    QCOMPARE(HmacSha256(QByteArrayLiteral("Jefe"))
                 .mac(QByteArrayLiteral("what do ya want for nothing?"))
                 .toHex(),
             QByteArrayLiteral("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
}

QTEST_GUILESS_MAIN(TestHmacSha256)
#include "tst_hmacsha256.moc"
