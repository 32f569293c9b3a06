// The I/O window's lamps: which lamp shows which bit, in what colour, where, with what tooltip;
// the two rows repaint independently and are current only after a reply of their own; Esc and the
// close box both hide it and say so.
#include "commands/tioform.h"

#include <QFrame>
#include <QGroupBox>
#include <QSignalSpy>
#include <QTest>

namespace {

bool lit(TIOForm& form, int shape) {
    auto* lamp = form.findChild<QFrame*>(QStringLiteral("Shape%1").arg(shape));
    return lamp && lamp->grab().toImage().pixelColor(5, 5) == QColor(255, 0, 0);
}

QList<int> litLamps(TIOForm& form) {
    QList<int> shapes;
    for (int shape = 1; shape <= 16; ++shape) {
        if (lit(form, shape))
            shapes.append(shape);
    }
    return shapes;
}

} // namespace

class IOFormTest : public QObject {
    Q_OBJECT

private slots:
    void lamps_data() {
        QTest::addColumn<int>("inputs");
        QTest::addColumn<int>("outputs");
        QTest::addColumn<QList<int>>("lit");
        QTest::newRow("input 1 only") << 0x01 << 0x00 << QList<int>{1};
        QTest::newRow("input 8 only") << 0x80 << 0x00 << QList<int>{8};
        QTest::newRow("all outputs") << 0x00 << 0xFF << QList<int>{9, 10, 11, 12, 13, 14, 15, 16};
        QTest::newRow("both rows") << 0x05 << 0x40 << QList<int>{1, 3, 15};
    }

    void lamps() {
        QFETCH(int, inputs);
        QFETCH(int, outputs);
        QFETCH(QList<int>, lit);
        TIOForm form;
        form.ShowInputs(quint8(inputs));
        form.ShowOutputs(quint8(outputs));
        QCOMPARE(litLamps(form), lit);
        // A screen reader reads each lamp and its state in its name.
        for (int shape = 1; shape <= 16; ++shape) {
            const QFrame* lamp = form.findChild<QFrame*>(QStringLiteral("Shape%1").arg(shape));
            QCOMPARE(
                lamp->accessibleName(),
                (shape <= 8 ? QStringLiteral("Вход %1: ") : QStringLiteral("Выход %1: "))
                        .arg((shape - 1) % 8 + 1) +
                    (lit.contains(shape) ? QStringLiteral("включен") : QStringLiteral("выключен")));
        }
    }

    void lampsLieLikeTheBitsOfAByte() {
        TIOForm form;
        QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(form.size(), QSize(169, 120));
        for (const int first : {1, 9}) {
            auto* lamp1 = form.findChild<QFrame*>(QStringLiteral("Shape%1").arg(first));
            auto* lamp8 = form.findChild<QFrame*>(QStringLiteral("Shape%1").arg(first + 7));
            QCOMPARE(lamp1->geometry(), QRect(128, 24, 10, 10));
            QCOMPARE(lamp8->geometry(), QRect(16, 24, 10, 10));
            QCOMPARE(lamp1->toolTip(), QStringLiteral("1"));
            QCOMPARE(lamp8->toolTip(), QStringLiteral("8"));
        }
        QCOMPARE(form.findChild<QFrame*>(QStringLiteral("Shape1"))->parent()->objectName(),
                 QStringLiteral("gbInputs"));
        QCOMPARE(form.findChild<QFrame*>(QStringLiteral("Shape9"))->parent()->objectName(),
                 QStringLiteral("gbOutputs"));

        // Repainting one row leaves the other as it was.
        form.ShowInputs(0xFF);
        form.ShowOutputs(0x00);
        form.ShowOutputs(0x01);
        QCOMPARE(litLamps(form), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    }

    // Nothing has been read when the window is made (after the start-up's own stale mark): each
    // row is current only after a reply of its own, and a stale mark fades both again.
    void rowsCurrentOnlyAfterAReplyOfTheirOwn() {
        TIOForm form;
        const auto title = [&form](const char* group) {
            return form.findChild<QGroupBox*>(QLatin1String(group))->title();
        };
        QVERIFY(form.inputsStale() && form.outputsStale());
        QCOMPARE(title("gbInputs"), QStringLiteral("Входы (устарело)"));
        QCOMPARE(title("gbOutputs"), QStringLiteral("Выходы (устарело)"));

        form.ShowInputs(0x01);
        QVERIFY(!form.inputsStale() && form.outputsStale());
        QCOMPARE(title("gbInputs"), QStringLiteral("Входы"));
        QCOMPARE(title("gbOutputs"), QStringLiteral("Выходы (устарело)"));
        form.ShowOutputs(0x01);
        QVERIFY(!form.outputsStale());
        QCOMPARE(litLamps(form), (QList<int>{1, 9}));

        form.markStale();
        QVERIFY(form.inputsStale() && form.outputsStale());
        QVERIFY(litLamps(form).isEmpty()); // faded, no longer the full red
        QCOMPARE(form.findChild<QFrame*>(QStringLiteral("Shape9"))->accessibleName(),
                 QStringLiteral("Выход 1: включен, устарело"));
    }

    void escAndCloseBox_hideTheWindowAndSaySo() {
        TIOForm form;
        QSignalSpy closed(&form, &TIOForm::closedByOperator);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(!form.isVisible());
        QCOMPARE(closed.count(), 1);
        form.show();
        form.close();
        QVERIFY(!form.isVisible());
        QCOMPARE(closed.count(), 2);
    }
};

QTEST_MAIN(IOFormTest)
#include "tst_ioform.moc"
