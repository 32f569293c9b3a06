#include "base/russianplural.h"

#include <QTest>

class tst_RussianPlural : public QObject {
    Q_OBJECT

private slots:
    void countTakesTheFormOfItsNumber_data();
    void countTakesTheFormOfItsNumber();
};

void tst_RussianPlural::countTakesTheFormOfItsNumber_data() {
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("expected");
    const QList<std::pair<qint64, const char*>> rows{
        {0, "0 отвесов"},
        {1, "1 отвес"},
        {2, "2 отвеса"},
        {4, "4 отвеса"},
        {5, "5 отвесов"},
        {10, "10 отвесов"},
        {11, "11 отвесов"},
        {12, "12 отвесов"},
        {14, "14 отвесов"},
        {15, "15 отвесов"},
        {20, "20 отвесов"},
        {21, "21 отвес"},
        {22, "22 отвеса"},
        {24, "24 отвеса"},
        {25, "25 отвесов"},
        {101, "101 отвес"},
        {111, "111 отвесов"},
        {112, "112 отвесов"},
        {114, "114 отвесов"},
        {121, "121 отвес"},
        {141, "141 отвес"},
        {1000, "1000 отвесов"},
        {1001, "1001 отвес"},
        {1011, "1011 отвесов"},
        {-1, "-1 отвес"},
        {-12, "-12 отвесов"},
        {-23, "-23 отвеса"},
        {4294967295, "4294967295 отвесов"},
        {4294967291, "4294967291 отвес"},
        {std::numeric_limits<qint64>::min(), "-9223372036854775808 отвесов"},
        {std::numeric_limits<qint64>::max(), "9223372036854775807 отвесов"},
    };
    for (const auto& [n, text] : rows)
        QTest::addRow("%lld", static_cast<long long>(n)) << n << QString::fromUtf8(text);
}

void tst_RussianPlural::countTakesTheFormOfItsNumber() {
    QFETCH(qint64, n);
    QFETCH(QString, expected);
    QCOMPARE(RussianPlural::count(n, QStringLiteral("отвес"), QStringLiteral("отвеса"),
                                  QStringLiteral("отвесов")),
             expected);
}

QTEST_APPLESS_MAIN(tst_RussianPlural)
#include "tst_russianplural.moc"
