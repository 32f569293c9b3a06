#include "charts/barchart.h"
#include "charts/tchartview.h"
#include "charts/trendbuffer.h"
#include "charts/trendchart.h"
#include "charts/ttrendpanel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <numeric>

// The charts drawn into images: bars as tall as their values, old bars grey, the trend's line
// broken at a gap, and what the cursor tells over each.
class ChartPaintTest : public QObject {
    Q_OBJECT

private slots:
    void bars_areAsTallAsTheirValues();
    void oldBars_areDrawnGrey();
    void barCursor_tellsTheBarTheSeriesAndTheTotal();
    void keyboardCursor_reachesEveryBarAndAnnouncesIt();
    void barLabels_areSaidWhatTheyCountWhereDrawn();
    void trend_lineBreaksAtTheGapAndTheCursorSaysSo();
    void trend_marksAStoredWeighing();
    void trend_saysWhenThereIsNothingToDraw_data();
    void trend_saysWhenThereIsNothingToDraw();
    void trendPanel_feedsItsRingAndMarksOnlyFreshWeighings();
};

namespace {

const QRgb FirstSeries = qRgb(0x35, 0x6a, 0xb5); // ChartStyle's first fill
const QRgb TrendLine = qRgb(0x1f, 0x4e, 0x99);

QImage draw(const Chart& chart, QSize size = {480, 300}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    chart.paint(painter, QRectF(image.rect()));
    painter.end();
    return image;
}

bool near(QRgb a, QRgb b, int tolerance = 40) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
               std::abs(qBlue(a) - qBlue(b)) <=
           tolerance;
}

// The number of pixels of the colour in each column.
QList<int> columnCounts(const QImage& image, QRgb color, int tolerance = 40) {
    QList<int> counts(image.width(), 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (near(image.pixel(x, y), color, tolerance))
                ++counts[x];
        }
    }
    return counts;
}

BarChartData threeBars() {
    BarChartData data;
    data.title = QStringLiteral("Отгружено по дням");
    data.valueTitle = QStringLiteral("Вес");
    data.categoryTitle = QStringLiteral("Дата");
    data.seriesNames = {QStringLiteral("Компонент 3"), QStringLiteral("Компонент 5")};
    data.barTitles = {"01.03.2026", "02.03.2026", "03.03.2026"};
    data.barShortLabels = {"01.03", "02.03", "03.03"};
    data.values = {{10.0, 0.0}, {0.0, 0.0}, {5.0, 2.5}};
    data.barLabels = {"4", "", "3"};
    return data;
}

} // namespace

void ChartPaintTest::bars_areAsTallAsTheirValues() {
    const QList<int> counts = columnCounts(draw(BarChart(threeBars())), FirstSeries);
    const int third = int(counts.size()) / 3;
    const int first = *std::max_element(counts.cbegin(), counts.cbegin() + third);
    const int middle = *std::max_element(counts.cbegin() + third, counts.cbegin() + 2 * third);
    const int last = *std::max_element(counts.cbegin() + 2 * third, counts.cend());
    QVERIFY2(first > 50, qPrintable(QString::number(first)));
    QCOMPARE(middle, 0);
    // 10 against 5, within the width of an outline.
    QVERIFY2(std::abs(first - 2 * last) <= 4,
             qPrintable(QStringLiteral("%1 against %2").arg(first).arg(last)));
}

void ChartPaintTest::oldBars_areDrawnGrey() {
    BarChartData data = threeBars();
    data.oldBars = {true, true, true};
    const QImage image = draw(BarChart(data));
    const QList<int> counts = columnCounts(image, FirstSeries);
    // Only the legend's swatch keeps the colour; the bars are grey.
    const int coloured = std::accumulate(counts.cbegin(), counts.cend(), 0);
    QVERIFY2(coloured < 200, qPrintable(QString::number(coloured)));
    const QList<int> grey = columnCounts(image, qRgb(0xd0, 0xd0, 0xd0), 6);
    QVERIFY(std::accumulate(grey.cbegin(), grey.cend(), 0) > 2000);
}

void ChartPaintTest::barCursor_tellsTheBarTheSeriesAndTheTotal() {
    BarChartData data = threeBars();
    data.oldBars = {false, false, true};
    data.oldNote = QStringLiteral("Не прочитано заново");
    TChartView view;
    view.resize(480, 300);
    view.setChart(std::make_shared<BarChart>(data));
    QStringList seen;
    for (int x = 0; x < view.width(); ++x) {
        const QString text = view.cursorText(QPointF(x, 0.85 * view.height() - 30));
        if (!text.isEmpty() && !seen.contains(text))
            seen.append(text);
    }
    QCOMPARE(seen.size(), 3);
    QCOMPARE(seen.at(0), QStringLiteral("01.03.2026\nКомпонент 3: 10\nВсего: 10\nОтвесов: 4"));
    QCOMPARE(seen.at(1), QStringLiteral("02.03.2026\nВсего: 0"));
    QCOMPARE(seen.at(2), QStringLiteral("03.03.2026\nКомпонент 3: 5\nВсего: 7.5\nОтвесов: 3\n"
                                        "Не прочитано заново"));
    QVERIFY(view.cursorText(QPointF(1, 1)).isEmpty()); // over the title
}

void ChartPaintTest::keyboardCursor_reachesEveryBarAndAnnouncesIt() {
    BarChartData data;
    data.title = QStringLiteral("Вес отвесов по дням");
    data.seriesNames = {QStringLiteral("Компонент 1")};
    data.locale = QLocale::c();
    for (int day = 1; day <= 31; ++day) {
        const QDate date(2026, 3, day);
        data.barTitles.append(date.toString(QStringLiteral("dd.MM.yyyy")));
        data.barShortLabels.append(date.toString(QStringLiteral("dd.MM")));
        data.barStarts.append(date.startOfDay());
        data.values.append(QList<double>{day % 7 == 0 ? 0.0 : day * 10.5});
    }
    QWidget window;
    auto* before = new QLineEdit(&window);
    auto* view = new TChartView(&window);
    auto* layout = new QHBoxLayout(&window);
    layout->addWidget(before);
    layout->addWidget(view, 1);
    view->setChart(std::make_shared<BarChart>(data));
    window.resize(640, 260);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    QTRY_VERIFY(view->hasFocus());

    // Each move is announced once, and the accessible description holds what was announced.
    QSignalSpy announced(view, &TChartView::cursorAnnounced);
    const auto lastSaid = [&] {
        const QString text = announced.size() == 1
                                 ? announced.takeFirst().at(0).toString()
                                 : QStringLiteral("%1 announcements").arg(announced.size());
        return text == view->accessibleDescription() ? text : QStringLiteral("not described");
    };
    QStringList said;
    QTest::keyClick(view, Qt::Key_Home);
    said.append(lastSaid());
    for (int i = 1; i < 31; ++i) {
        QTest::keyClick(view, Qt::Key_Right);
        said.append(lastSaid());
    }
    QTest::keyClick(view, Qt::Key_Right); // no further than the last
    said.append(lastSaid());
    QTest::keyClick(view, Qt::Key_Home);
    said.append(lastSaid());
    QTest::keyClick(view, Qt::Key_End);
    said.append(lastSaid());

    QStringList expected;
    for (int day = 1; day <= 31; ++day) {
        expected.append(QStringLiteral("%1.03.2026\nВсего: %2")
                            .arg(day, 2, 10, QLatin1Char('0'))
                            .arg(day % 7 == 0 ? 0.0 : day * 10.5));
    }
    const QString first = expected.first();
    const QString last = expected.last();
    expected << last << first << last;
    QCOMPARE(said, expected);
    // The box shows the same text as the mouse would, where the cursor stands.
    QCOMPARE(view->cursorText(view->chart()->cursorStops(
                 *view, QRectF(view->rect()).adjusted(4, 4, -4, -4))[30]),
             last);
    // Leaving the chart gives the summary back.
    QTest::keyClick(view, Qt::Key_Tab, Qt::ShiftModifier);
    QTRY_VERIFY(!view->hasFocus());
    QVERIFY2(view->accessibleDescription().startsWith(QStringLiteral("Вес отвесов по дням: всего")),
             qPrintable(view->accessibleDescription()));
}

void ChartPaintTest::barLabels_areSaidWhatTheyCountWhereDrawn() {
    // The caption stands on the value title's line, at the right, only while a count is drawn.
    const auto captionInk = [](BarChartData data) {
        const QImage image = draw(BarChart(std::move(data)));
        int dark = 0;
        for (int y = 0; y < image.height() / 4; ++y) {
            for (int x = image.width() / 2; x < image.width(); ++x)
                dark += near(image.pixel(x, y), qRgb(0, 0, 0), 200) ? 1 : 0;
        }
        return dark;
    };
    BarChartData data = threeBars();
    const int without = captionInk(data);
    data.barLabelsTitle = QStringLiteral("Над столбцами — число отвесов");
    QVERIFY2(captionInk(data) > without + 50,
             qPrintable(QStringLiteral("%1 against %2").arg(captionInk(data)).arg(without)));
    data.barLabels = {"", "", ""};
    QCOMPARE(captionInk(data), without);
}

void ChartPaintTest::trend_lineBreaksAtTheGapAndTheCursorSaysSo() {
    const qint64 start = QDateTime(QDate(2026, 3, 2), QTime(9, 0)).toMSecsSinceEpoch();
    TrendBuffer buffer(15 * 60 * 1000, 9000);
    for (qint64 t = 0; t < 60000; t += 100)
        buffer.add(start + t, float(100 + (t / 100) % 20));
    buffer.breakLine();
    for (qint64 t = 120000; t <= 180000; t += 100)
        buffer.add(start + t, float(100 + (t / 100) % 20));
    const TrendChart chart(buffer, start + 180000, 180000, QLocale::c());
    const QImage image = draw(chart, {600, 200});
    const QList<int> counts = columnCounts(image, TrendLine, 60);
    int firstLine = -1;
    int lastLine = -1;
    int longestGap = 0;
    int gap = 0;
    for (int x = 0; x < counts.size(); ++x) {
        if (counts.at(x) == 0) {
            ++gap;
            continue;
        }
        if (firstLine >= 0)
            longestGap = std::max(longestGap, gap);
        gap = 0;
        if (firstLine < 0)
            firstLine = x;
        lastLine = x;
    }
    QVERIFY(firstLine >= 0);
    const int width = lastLine - firstLine;
    // A third of the span read nothing: no line crosses it.
    QVERIFY2(longestGap > width / 4 && longestGap < width / 2,
             qPrintable(QStringLiteral("gap %1 of %2").arg(longestGap).arg(width)));

    const qreal middle = firstLine + width / 2.0;
    const qreal y = image.height() / 2.0;
    QVERIFY(chart.cursorText(image, QRectF(image.rect()), {middle, y}).endsWith("Нет данных"));
    const QString early = chart.cursorText(image, QRectF(image.rect()), {firstLine + 5.0, y});
    QVERIFY2(early.startsWith("02.03.2026 09:00:") && early.contains("\nВес: 1"),
             qPrintable(early));
}

void ChartPaintTest::trend_marksAStoredWeighing() {
    const qint64 start = QDateTime(QDate(2026, 3, 2), QTime(9, 0)).toMSecsSinceEpoch();
    TrendBuffer buffer(15 * 60 * 1000, 9000);
    for (qint64 t = 0; t <= 60000; t += 100)
        buffer.add(start + t, 50.0f);
    buffer.mark(start + 30000, 50.0f);
    const TrendChart chart(buffer, start + 60000, 60000, QLocale::c());
    const QImage image = draw(chart, {600, 200});
    const QList<int> black = columnCounts(image, qRgb(0, 0, 0), 10);
    // The mark is a black triangle over the line, half way along.
    QStringList texts;
    for (int x = 250; x < 350; ++x) {
        if (black.at(x) > 3)
            texts.append(chart.cursorText(image, QRectF(image.rect()), {qreal(x), 100.0}));
    }
    QVERIFY(!texts.isEmpty());
    QVERIFY2(texts.contains(QStringLiteral("02.03.2026 09:00:30\nОтвес: 50")),
             qPrintable(texts.join(u'|')));
}

void ChartPaintTest::trend_saysWhenThereIsNothingToDraw_data() {
    QTest::addColumn<QList<float>>("weights"); // one a second up to now; NaN: no weight read
    QTest::addColumn<int>("before");           // seconds before the span they end
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("line");
    const float none = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("no readings") << QList<float>{} << 0 << "Нет данных о весе за 1 мин" << false;
    QTest::newRow("readings before the span only")
        << QList<float>{5, 6, 7} << 120 << "Нет данных о весе за 1 мин" << false;
    QTest::newRow("readings without a weight")
        << QList<float>{none, none} << 0 << "Нет данных о весе за 1 мин" << false;
    QTest::newRow("a steady zero") << QList<float>(60, 0.0f) << 0 << "Вес не меняется: 0" << true;
    QTest::newRow("a steady weight")
        << QList<float>(60, 12.5f) << 0 << "Вес не меняется: 12.5" << true;
    QTest::newRow("a weight that moves") << QList<float>{0, 1, 2, 3} << 0 << "" << true;
}

void ChartPaintTest::trend_saysWhenThereIsNothingToDraw() {
    QFETCH(QList<float>, weights);
    QFETCH(int, before);
    QFETCH(QString, notice);
    QFETCH(bool, line);
    const qint64 now = QDateTime(QDate(2026, 3, 2), QTime(9, 0)).toMSecsSinceEpoch();
    TrendBuffer buffer(15 * 60 * 1000, 9000);
    const qint64 end = now - before * 1000;
    for (int i = 0; i < weights.size(); ++i)
        buffer.add(end - (weights.size() - 1 - i) * 1000, weights.at(i));
    const TrendChart chart(buffer, now, 60 * 1000, QLocale::c());
    QCOMPARE(chart.notice(), notice);
    const QImage image = draw(chart, {600, 200});
    // The line, where there is one, is seen inside the frame, not hidden by it: a level line falls
    // between pixel rows and is drawn paler, so any blue counts.
    int blue = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            blue += qBlue(image.pixel(x, y)) - qRed(image.pixel(x, y)) > 30 ? 1 : 0;
    }
    QCOMPARE(blue > 100, line);
    // The notice is written over the middle of the plot.
    int ink = 0;
    for (int y = 20; y < 80; ++y) {
        for (int x = 250; x < 350; ++x)
            ink += near(image.pixel(x, y), qRgb(0x40, 0x40, 0x40), 120) ? 1 : 0;
    }
    QVERIFY2((ink > 20) == !notice.isEmpty(), qPrintable(QString::number(ink)));
    if (!line)
        QVERIFY(chart.summary(image, QRectF(image.rect())).endsWith(QStringLiteral("нет данных")));
}

void ChartPaintTest::trendPanel_feedsItsRingAndMarksOnlyFreshWeighings() {
    qint64 now = QDateTime(QDate(2026, 3, 2), QTime(9, 0)).toMSecsSinceEpoch();
    TTrendPanel panel;
    panel.setClock([&now] { return now; });
    panel.setSpanMinutes(4); // the nearest offered: 5
    QCOMPARE(panel.spanMinutes(), 5);
    panel.setSpanMinutes(60);
    QCOMPARE(panel.spanMinutes(), 15);

    panel.addWeight(10.0f);
    now += 100;
    panel.addWeight(11.0f);
    panel.breakLine();
    now += 100;
    panel.addWeight(12.0f);
    panel.markWeighing(12.0f, 1);
    panel.markWeighing(99.0f, 40); // one of a batch that waited in the ring: not placed
    QCOMPARE(panel.buffer().size(), 3);
    QVERIFY(panel.buffer().at(2).startsLine);
    QCOMPARE(panel.buffer().markCount(), 1);
    QCOMPARE(panel.buffer().markAt(0).value, 12.0f);

    // Two hours of polling every 50 ms fill the ring and no more.
    for (int i = 0; i < 2 * 60 * 60 * 20; ++i) {
        now += 50;
        panel.addWeight(float(i % 100));
    }
    QCOMPARE(panel.buffer().size(), TTrendPanel::Capacity);
    QVERIFY(panel.buffer().at(0).at >= now - TTrendPanel::LongestSpan - 60 * 1000);
    // A screen reader hears the span summed up (the stored weighing has scrolled out of it).
    QCOMPARE(panel.view()->accessibleName(), QStringLiteral("График веса"));
    QCOMPARE(panel.view()->accessibleDescription(),
             QStringLiteral("График веса за 15 мин: от 0 до 99"));
}

QTEST_MAIN(ChartPaintTest)
#include "tst_chartpaint.moc"
