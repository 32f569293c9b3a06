// The wait for a port that cannot be opened, driven by hand: when it tells the log, how long it
// waits before each try, what a device that appeared and a port that opened do to it.
#include "link/portwait.h"
#include "support/pollcycle_fakes.h"

#include <QTest>

#include <vector>

namespace {

const QString Usb = QStringLiteral("/dev/ttyUSB0");
const QString Absent = QStringLiteral("нет такого устройства");
const QString Denied = QStringLiteral("доступ запрещен");

enum class Event {
    Fail,      // an attempt to open `line` failed for `reason`
    Tick,      // the next try is due: the cycle takes the tick (and tries)
    Open,      // the port opened
    Appeared,  // the line says it may open now
    Stop,      // collection no longer wants the port
    KeepArmed, // the watchdog step
};

struct Step {
    Event event;
    QString reason = {};
    QString line = Usb;
};

struct WaitCase {
    std::vector<Step> steps;
    bool waiting = false;
    QList<int> armed; // each delay armed, in order
    QStringList log;
    int changes = 0; // times the wait began, changed its reason or ended
};

QString waiting(const QString& reason, const QString& line = Usb) {
    return QStringLiteral("порт %1 недоступен: %2; жду").arg(line, reason);
}
QString opened(const QString& line = Usb) {
    return QStringLiteral("порт %1 открыт, сбор данных идет").arg(line);
}
Step fail(const QString& reason = Absent, const QString& line = Usb) {
    return {Event::Fail, reason, line};
}
std::vector<Step> failedTries(int count) {
    std::vector<Step> steps{fail()};
    for (int i = 1; i < count; ++i) {
        steps.push_back({Event::Tick});
        steps.push_back(fail());
    }
    return steps;
}
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

Q_DECLARE_METATYPE(WaitCase)

class PortWaitTest : public QObject {
    Q_OBJECT

private slots:
    void transitions_data();
    void transitions();
};

void PortWaitTest::transitions_data() {
    QTest::addColumn<WaitCase>("c");
    QTest::newRow("first failure: told once, tried again after a second")
        << WaitCase{{fail()}, true, {1000}, {waiting(Absent)}, 1};
    QTest::newRow("each failed try doubles the delay, up to half a minute")
        << WaitCase{failedTries(8),
                    true,
                    {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000},
                    {waiting(Absent)},
                    1};
    QTest::newRow("another reason: told again, the delay goes on")
        << WaitCase{{fail(), {Event::Tick}, fail(Denied)},
                    true,
                    {1000, 2000},
                    {waiting(Absent), waiting(Denied)},
                    2};
    QTest::newRow("another line (the configuration changed): told again")
        << WaitCase{{fail(), {Event::Tick}, fail(Absent, QStringLiteral("/dev/ttyS0"))},
                    true,
                    {1000, 2000},
                    {waiting(Absent), waiting(Absent, QStringLiteral("/dev/ttyS0"))},
                    2};
    QTest::newRow("a failure while the next try is armed (another step's) delays nothing")
        << WaitCase{
               {fail(), fail(), fail(Denied)}, true, {1000}, {waiting(Absent), waiting(Denied)}, 2};
    QTest::newRow("opened: told, the try disarmed; the next wait starts from a second")
        << WaitCase{failedTries(3) + std::vector<Step>{{Event::Open}, fail()},
                    true,
                    {1000, 2000, 4000, 1000},
                    {waiting(Absent), opened(), waiting(Absent)},
                    3};
    QTest::newRow("opened with nothing waited for: nothing told")
        << WaitCase{{{Event::Open}}, false, {}, {}, 0};
    QTest::newRow("the device appeared: tried within a quarter of a second")
        << WaitCase{failedTries(3) + std::vector<Step>{{Event::Appeared}},
                    true,
                    {1000, 2000, 4000, 250},
                    {waiting(Absent)},
                    1};
    QTest::newRow("appeared again before that try: the try stands, and the delay goes on")
        << WaitCase{{fail(), {Event::Appeared}, {Event::Appeared}, {Event::Tick}, fail()},
                    true,
                    {1000, 250, 2000},
                    {waiting(Absent)},
                    1};
    QTest::newRow("appeared with nothing waited for: nothing armed")
        << WaitCase{{{Event::Appeared}}, false, {}, {}, 0};
    QTest::newRow("stopped: no word, disarmed; the next wait starts from a second")
        << WaitCase{failedTries(2) + std::vector<Step>{{Event::Stop}, {Event::Appeared}, fail()},
                    true,
                    {1000, 2000, 1000},
                    {waiting(Absent), waiting(Absent)},
                    3};
    QTest::newRow("the watchdog step arms a try that was lost, with the next delay") << WaitCase{
        {fail(), {Event::Tick}, {Event::KeepArmed}}, true, {1000, 2000}, {waiting(Absent)}, 1};
    QTest::newRow("the watchdog step leaves an armed try alone")
        << WaitCase{{fail(), {Event::KeepArmed}}, true, {1000}, {waiting(Absent)}, 1};
}

void PortWaitTest::transitions() {
    QFETCH(WaitCase, c);
    FakePollTimers timers;
    FakeLog log;
    int changes = 0;
    PortWait wait(timers, log, [&changes] { ++changes; });
    QList<int> armed;
    QString lastReason;
    const auto retry = [&] { return timers.state(PollTimer::TimerPortRetry); };
    for (const Step& step : c.steps) {
        const int startsBefore = retry().starts;
        switch (step.event) {
        case Event::Fail:
            wait.failed(step.line, step.reason);
            lastReason = step.reason;
            break;
        case Event::Tick:
            QVERIFY(timers.isActive(PollTimer::TimerPortRetry));
            timers.stop(PollTimer::TimerPortRetry);
            break;
        case Event::Open:
            wait.opened(Usb);
            break;
        case Event::Appeared:
            wait.mayOpenNow();
            break;
        case Event::Stop:
            wait.stop();
            break;
        case Event::KeepArmed:
            wait.keepArmed();
            break;
        }
        if (retry().starts != startsBefore)
            armed.append(retry().interval);
    }
    QCOMPARE(wait.isWaiting(), c.waiting);
    // A wait always has its next try armed; no try is armed without a wait.
    QCOMPARE(timers.isActive(PollTimer::TimerPortRetry), c.waiting);
    QCOMPARE(armed, c.armed);
    QCOMPARE(log.lines, c.log);
    QCOMPARE(changes, c.changes);
    QCOMPARE(wait.reason(), c.waiting ? lastReason : QString());
}

QTEST_GUILESS_MAIN(PortWaitTest)
#include "tst_portwait.moc"
