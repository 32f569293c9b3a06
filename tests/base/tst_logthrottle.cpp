// The log's throttle: a quiet kind is written line by line; a kind that floods writes its first
// lines, then one line a period with the count; kinds are counted apart; a kind that stops is
// forgotten. Driven by a clock of the test's own.
#include "base/logthrottle.h"

#include <QTest>

namespace {

// One step: a line of `kind` at `atMs`, or (kind empty) the throttle's due check then.
struct Step {
    qint64 atMs = 0;
    QString kind;
    QString text;
};
using Steps = QList<Step>;

// `count` lines "<kind> <n>" of `kind`, `apartMs` apart from `fromMs`.
Steps lines(const QString& kind, int count, qint64 fromMs, qint64 apartMs) {
    Steps steps;
    for (int i = 1; i <= count; ++i)
        steps.append({fromMs + (i - 1) * apartMs, kind, QStringLiteral("%1 %2").arg(kind).arg(i)});
    return steps;
}

Step due(qint64 atMs) {
    return {atMs, {}, {}};
}

} // namespace

Q_DECLARE_METATYPE(Steps)

class LogThrottleTest : public QObject {
    Q_OBJECT

private slots:
    void written_data();
    void written();
};

void LogThrottleTest::written_data() {
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QStringList>("written");

    // Three lines a period of 10 s.
    QTest::newRow("a quiet kind: every line")
        << lines(QStringLiteral("a"), 4, 0, 10'000) << QStringList{"a 1", "a 2", "a 3", "a 4"};
    QTest::newRow("a flood: three lines, then the count when the period ends")
        << lines(QStringLiteral("a"), 1000, 0, 1) + Steps{due(10'000)}
        << QStringList{"a 1", "a 2", "a 3", "a 1000 (and 997 more like it in 10 s)"};
    QTest::newRow("a flood that goes on: one line a period")
        << lines(QStringLiteral("a"), 3000, 0, 10) + Steps{due(30'000)}
        << QStringList{"a 1",
                       "a 2",
                       "a 3",
                       "a 1000 (and 997 more like it in 10 s)",
                       "a 2000 (and 1000 more like it in 10 s)",
                       "a 3000 (and 1000 more like it in 10 s)"};
    QTest::newRow("a flood that stopped is forgotten: the next line is written at once")
        << lines(QStringLiteral("a"), 5, 0, 1) + Steps{due(10'000), due(20'000)} +
               Steps{{20'001, "a", "a later"}}
        << QStringList{"a 1", "a 2", "a 3", "a 5 (and 2 more like it in 10 s)", "a later"};
    QTest::newRow("kinds are counted apart")
        << lines(QStringLiteral("a"), 5, 0, 1) + lines(QStringLiteral("b"), 2, 100, 1) +
               Steps{due(10'000)}
        << QStringList{"a 1", "a 2", "a 3", "b 1", "b 2", "a 5 (and 2 more like it in 10 s)"};
}

void LogThrottleTest::written() {
    QFETCH(Steps, steps);
    QFETCH(QStringList, written);
    QStringList log;
    qint64 now = 0;
    LogThrottle throttle([&log](const QString& text) { log.append(text); });
    throttle.setClock([&now] { return now; });
    throttle.setLimits(3, 10'000);
    for (const Step& step : steps) {
        // A due check at every period's end on the way, as the throttle's timer makes them.
        while (now + 10'000 <= step.atMs) {
            now += 10'000;
            throttle.writeDue();
        }
        now = step.atMs;
        if (step.kind.isEmpty())
            throttle.writeDue();
        else
            throttle.write(step.kind, step.text);
    }
    QCOMPARE(log, written);
}

QTEST_GUILESS_MAIN(LogThrottleTest)
#include "tst_logthrottle.moc"
