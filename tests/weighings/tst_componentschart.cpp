#include "charts/tchartview.h"
#include "weighings/componentschart.h"
#include "weighings/tcomponentschart.h"
#include "weighings/tcomponentslist.h"

#include <QTest>

#include <cmath>

// The component totals as bars: from the list's own texts, redrawn as the list changes, old
// where the list shows its rows as old.
class ComponentsChartTest : public QObject {
    Q_OBJECT

private slots:
    void sumText_readsAsTheNumberTheListShows_data();
    void sumText_readsAsTheNumberTheListShows();
    void chart_followsTheListAndItsOldRows();
};

void ComponentsChartTest::sumText_readsAsTheNumberTheListShows_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<double>("value"); // NaN: no number
    QTest::newRow("Russian decimal comma") << "1234,5"
                                           << "ru_RU" << 1234.5;
    QTest::newRow("exponent") << "1,5E+07"
                              << "ru_RU" << 1.5e7;
    QTest::newRow("negative, point") << "-0.25"
                                     << "C" << -0.25;
    QTest::newRow("not a number") << "NAN"
                                  << "C" << qQNaN();
    QTest::newRow("infinite") << "-INF"
                              << "C" << qQNaN();
    QTest::newRow("never read") << ""
                                << "ru_RU" << qQNaN();
}

void ComponentsChartTest::sumText_readsAsTheNumberTheListShows() {
    QFETCH(QString, text);
    QFETCH(QString, locale);
    QFETCH(double, value);
    const double read = componentSumValue(text, QLocale(locale));
    if (std::isnan(value))
        QVERIFY(std::isnan(read));
    else
        QCOMPARE(read, value);
}

void ComponentsChartTest::chart_followsTheListAndItsOldRows() {
    QLocale::setDefault(QLocale::c());
    TComponentsList list;
    for (int i = 0; i < TComponentsList::ComponentCount; ++i)
        list.setComponentRow(i, QString::number((i + 1) * 100), QString::number(i + 1), "01 Янв");
    TComponentsChart chart(list);
    chart.resize(800, 400);
    chart.show();
    TChartView* view = chart.view();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));

    // The cursor along the bottom of the bars names each component with its sum and count.
    const auto texts = [view] {
        QStringList seen;
        for (int x = 0; x < view->width(); ++x) {
            const QString text = view->cursorText(QPointF(x, view->height() * 0.8));
            if (!text.isEmpty() && !seen.contains(text))
                seen.append(text);
        }
        return seen;
    };
    QStringList seen = texts();
    QCOMPARE(seen.size(), 16);
    QCOMPARE(seen.at(2), QStringLiteral("Компонент 3\nСумма: 300\nОтвесов: 3"));
    // A screen reader hears the chart summed up, and again when the list changes.
    QCOMPARE(view->accessibleName(), QStringLiteral("Суммы по компонентам"));
    QCOMPARE(view->accessibleDescription(),
             QStringLiteral("Суммы по компонентам: всего 13600, наибольшая Компонент 16 — 1600"));

    list.setComponentRow(2, QStringLiteral("450.5"), QStringLiteral("4"), "01 Янв");
    QCOMPARE(texts().at(2), QStringLiteral("Компонент 3\nСумма: 450.5\nОтвесов: 4"));
    QVERIFY2(view->accessibleDescription().contains(QStringLiteral("всего 13750.5,")),
             qPrintable(view->accessibleDescription()));

    list.markStale();
    seen = texts();
    QVERIFY(seen.at(2).endsWith(QStringLiteral("или был остановлен сбор данных")));
    list.setComponentRow(2, QStringLiteral("451"), QStringLiteral("5"), "01 Янв");
    seen = texts();
    QCOMPARE(seen.at(2), QStringLiteral("Компонент 3\nСумма: 451\nОтвесов: 5"));
    QVERIFY(seen.at(3).contains(QStringLiteral("Не прочитано заново")));
}

QTEST_MAIN(ComponentsChartTest)
#include "tst_componentschart.moc"
