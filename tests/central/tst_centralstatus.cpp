// The central status panel: its text for every state with the changes waiting counted in Russian,
// the reason in its tooltip, red when the changes do not go out, hidden with no central server.

#include "central/centralstatus.h"
#include "central/tcentralpanel.h"

#include <QtTest>

class TestCentralStatus : public QObject {
    Q_OBJECT

private slots:
    void panelText_data();
    void panelText();
    void panelShowsTroubleAndHidesWhenOff();
};

void TestCentralStatus::panelText_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<qint64>("waiting");
    QTest::addColumn<bool>("forwardedOnce");
    QTest::addColumn<QString>("expected");
    using S = CentralStatus::State;
    QTest::newRow("connecting, none")
        << int(S::Connecting) << qint64(0) << false
        << QStringLiteral("Центр: соединение..., все изменения переданы");
    QTest::newRow("one") << int(S::Forwarding) << qint64(1) << true
                         << QStringLiteral("Центр: связь есть, ждёт 1 изменение, передано "
                                           "05.05.2026 09:00:07");
    QTest::newRow("few") << int(S::Unreachable) << qint64(3) << false
                         << QStringLiteral("Центр: нет связи, ждут 3 изменения");
    QTest::newRow("eleven") << int(S::Unreachable) << qint64(11) << false
                            << QStringLiteral("Центр: нет связи, ждут 11 изменений");
    QTest::newRow("twenty-one") << int(S::Refused) << qint64(21) << false
                                << QStringLiteral("Центр: передача остановлена, ждёт 21 изменение");
    QTest::newRow("a backlog") << int(S::Forwarding) << qint64(1000002) << true
                               << QStringLiteral("Центр: связь есть, ждут 1000002 изменения, "
                                                 "передано 05.05.2026 09:00:07");
    QTest::newRow("refilling") << int(S::Refilling) << qint64(4) << true
                               << QStringLiteral("Центр: досылка потерянных сервером отвесов, ждут "
                                                 "4 изменения, передано 05.05.2026 09:00:07");
    QTest::newRow("off") << int(S::Off) << qint64(5) << false << QString();
}

void TestCentralStatus::panelText() {
    QFETCH(int, state);
    QFETCH(qint64, waiting);
    QFETCH(bool, forwardedOnce);
    QFETCH(QString, expected);
    CentralStatus status;
    status.state = CentralStatus::State(state);
    status.waiting = waiting;
    if (forwardedOnce)
        status.lastForwarded = QDateTime(QDate(2026, 5, 5), QTime(9, 0, 7));
    QCOMPARE(centralStatusText(status), expected);
}

void TestCentralStatus::panelShowsTroubleAndHidesWhenOff() {
    QWidget window;
    auto* panel = new TCentralPanel(&window);
    window.show();
    CentralStatus status;
    status.state = CentralStatus::State::Unreachable;
    status.waiting = 2;
    status.message = QStringLiteral("Нет связи с центральным сервером: timeout expired");
    panel->showStatus(status);
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->text(), QStringLiteral("Центр: нет связи, ждут 2 изменения"));
    QVERIFY(panel->toolTip().contains(QStringLiteral("Изменений ждут передачи: 2")));
    QVERIFY(panel->toolTip().contains(status.message));
    QVERIFY(panel->styleSheet().contains(QStringLiteral("#c00000")));

    status.state = CentralStatus::State::Forwarding;
    status.message.clear();
    panel->showStatus(status);
    QVERIFY(panel->styleSheet().isEmpty());
    QVERIFY(!panel->toolTip().contains(QStringLiteral("Нет связи")));

    status.state = CentralStatus::State::Off;
    panel->showStatus(status);
    QVERIFY(!panel->isVisible());
}

QTEST_MAIN(TestCentralStatus)
#include "tst_centralstatus.moc"
