// The code page of the configuration file and log.txt: 1251 on Windows whatever the PC's own code
// page, the system's (UTF-8) on Linux; and no byte of a file lost on the way through.
#include "platform/textcodepage.h"

#include <QTest>

class TestTextCodePage : public QObject {
    Q_OBJECT
private slots:
    void russianText_data();
    void russianText();
    void everyByteSurvivesReadAndWrite();
};

void TestTextCodePage::russianText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
#ifdef Q_OS_WIN
    QTest::newRow("Пуск") << QStringLiteral("Пуск") << QByteArray("\xCF\xF3\xF1\xEA");
    QTest::newRow("Ёё and №") << QStringLiteral("Ёё №") << QByteArray("\xA8\xB8 \xB9");
    QTest::newRow("ASCII") << QStringLiteral("COM1=9600") << QByteArray("COM1=9600");
#else
    QTest::newRow("Пуск") << QStringLiteral("Пуск")
                          << QByteArray("\xD0\x9F\xD1\x83\xD1\x81\xD0\xBA");
    QTest::newRow("ASCII") << QStringLiteral("COM1=9600") << QByteArray("COM1=9600");
#endif
}

void TestTextCodePage::russianText() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(TextCodePage::encode(text), bytes);
    QCOMPARE(TextCodePage::decode(bytes), text);
}

void TestTextCodePage::everyByteSurvivesReadAndWrite() {
#ifndef Q_OS_WIN
    QSKIP("a single-byte code page is Windows' only");
#else
    // A file written by another program may hold any byte, 0x98 (unassigned in 1251) included;
    // saving a key must not change the bytes of the lines around it.
    QByteArray all;
    for (int b = 1; b < 256; ++b)
        all += char(b);
    QCOMPARE(TextCodePage::encode(TextCodePage::decode(all)), all);
#endif
}

QTEST_GUILESS_MAIN(TestTextCodePage)
#include "tst_textcodepage.moc"
