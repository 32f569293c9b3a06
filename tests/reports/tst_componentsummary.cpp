#include "csvreader.h"
#include "reports/componentchoice.h"
#include "reports/componentsummary.h"
#include "reports/summaryreport.h"
#include "weighings/rawdatabase.h"
#include "weighings/tablefolder.h"
#include "weighings/weighingsformat.h"
#include "weighings/weighingstable.h"

#include <QTest>

#include <limits>

// The period summary by component: what each component and the whole period count and sum, the
// dates that bound it, its CSV, and the operator's line that chooses the components.
class ComponentSummaryTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void period_countsAndSumsEachComponentAndTheTotal_data();
    void period_countsAndSumsEachComponentAndTheTotal();
    void csv_readsBackAsTheSummary();
    void goneTable_isAFailureAndMakesNoFile();
    void addWeightSums_keepsTheFixedPointWhileItFits_data();
    void addWeightSums_keepsTheFixedPointWhileItFits();
    void componentChoice_readsTheLineOrSaysWhatIsWrong_data();
    void componentChoice_readsTheLineOrSaysWhatIsWrong();

private:
    void store(QDate stored, int component, const QString& weight);

    std::unique_ptr<TableFolder> m_dir;
    QString m_file;
};

namespace {

const QDate May1(2024, 5, 1);
const QDate May31(2024, 5, 31);

const ComponentTotal* componentIn(const ComponentSummary& summary, int component) {
    for (const ComponentTotal& total : summary.components) {
        if (total.component == component)
            return &total;
    }
    return nullptr;
}

} // namespace

void ComponentSummaryTest::init() {
    m_dir = std::make_unique<TableFolder>();
    QVERIFY(m_dir->isValid());
    m_file = m_dir->file();
    // May: component 3 twice on the first day, once on the last; component 16 once; a foreign
    // component number 17; a weighing without weight. Outside May: April 30 and June 1.
    store(May1, 3, "10.125");
    store(May1, 3, "0.0001");
    store(May31, 3, "20.5");
    store(May1.addDays(14), 16, "7");
    store(May1.addDays(2), 17, "1.5");
    store(May1.addDays(3), 5, "NULL");
    store(May1.addDays(-1), 3, "1000");
    store(May31.addDays(1), 16, "1000");
}

void ComponentSummaryTest::cleanup() {
    m_dir.reset();
}

void ComponentSummaryTest::store(QDate stored, int component, const QString& weight) {
    RawDatabase raw(m_file);
    const QString error = raw.exec(QStringLiteral("INSERT INTO weights_data VALUES "
                                                  "('2024-05-01 06:00:00', %1, %2, 1, '%3')")
                                       .arg(weight)
                                       .arg(component)
                                       .arg(weighingDateText(stored)));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void ComponentSummaryTest::period_countsAndSumsEachComponentAndTheTotal_data() {
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<qint64>("count3");
    QTest::addColumn<QString>("sum3");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("total");
    QTest::newRow("the month") << May1 << May31 << qint64(3) << "30.6251" << qint64(6) << "39.1251";
    QTest::newRow("dates the wrong way round")
        << May31 << May1 << qint64(3) << "30.6251" << qint64(6) << "39.1251";
    QTest::newRow("one day") << May1 << May1 << qint64(2) << "10.1251" << qint64(2) << "10.1251";
    QTest::newRow("nothing stored")
        << QDate(2023, 1, 1) << QDate(2023, 1, 31) << qint64(0) << "0" << qint64(0) << "0";
}

void ComponentSummaryTest::period_countsAndSumsEachComponentAndTheTotal() {
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(qint64, count3);
    QFETCH(QString, sum3);
    QFETCH(qint64, count);
    QFETCH(QString, total);

    const TableResult<ComponentSummary> summary = summarizeComponents(m_file, from, to);
    QVERIFY2(summary.ok(), qPrintable(summary.error));
    QCOMPARE(summary.value.from, std::min(from, to));
    QCOMPARE(summary.value.to, std::max(from, to));
    // Components 1 to 16 always, in order; others after them.
    QVERIFY(summary.value.components.size() >= 16);
    for (int i = 0; i < 16; ++i)
        QCOMPARE(summary.value.components.at(i).component, i + 1);
    QCOMPARE(componentIn(summary.value, 3)->count, count3);
    QCOMPARE(weightSumText(componentIn(summary.value, 3)->sum), sum3);
    QCOMPARE(summary.value.count, count);
    QCOMPARE(weightSumText(summary.value.total), total);
    if (count == 6) {
        QCOMPARE(componentIn(summary.value, 5)->count, 1); // counted, adds nothing to the sum
        QCOMPARE(weightSumText(componentIn(summary.value, 5)->sum), QStringLiteral("0"));
        QCOMPARE(componentIn(summary.value, 17)->count, 1);
        QCOMPARE(summary.value.components.size(), 17);
    }
}

void ComponentSummaryTest::csv_readsBackAsTheSummary() {
    const TableResult<ComponentSummary> summary = summarizeComponents(m_file, May1, May31);
    QVERIFY(summary.ok());
    // Split on ";" alone and as LibreOffice does with no choice of its own, on tab, comma and
    // semicolon alike: the same columns either way.
    for (const QString& separators : {CsvReader::Semicolon, CsvReader::TabCommaSemicolon}) {
        const std::optional<QList<QStringList>> lines =
            CsvReader::parse(summaryCsv(summary.value), separators);
        QVERIFY(lines);
        QCOMPARE(lines->size(), 1 + 17 + 1);
        QCOMPARE(lines->first(), summaryColumnTitles());
        QCOMPARE(lines->at(3), (QStringList{"3", "3", "30,6251"}));
        QCOMPARE(lines->at(16), (QStringList{"16", "1", "7"}));
        QCOMPARE(lines->last(), (QStringList{summaryTotalTitle(), "6", "39,1251"}));
        QCOMPARE(CsvReader::number(lines->last().at(2)), std::optional<double>(39.1251));
    }
}

void ComponentSummaryTest::goneTable_isAFailureAndMakesNoFile() {
    const QString gone = m_dir->filePath(QStringLiteral("gone/weights_data.DB"));
    QVERIFY(!summarizeComponents(gone, May1, May31).ok());
    QVERIFY(!QFile::exists(gone));
}

void ComponentSummaryTest::addWeightSums_keepsTheFixedPointWhileItFits_data() {
    QTest::addColumn<qint64>("a");
    QTest::addColumn<qint64>("b");
    QTest::addColumn<bool>("fits");
    const qint64 max = std::numeric_limits<qint64>::max();
    QTest::newRow("small") << qint64(125000) << qint64(-5) << true;
    QTest::newRow("up to the last ten-thousandth") << max - 1 << qint64(1) << true;
    QTest::newRow("one past it") << max << qint64(1) << false;
    QTest::newRow("below the lowest") << std::numeric_limits<qint64>::min() << qint64(-1) << false;
}

void ComponentSummaryTest::addWeightSums_keepsTheFixedPointWhileItFits() {
    QFETCH(qint64, a);
    QFETCH(qint64, b);
    QFETCH(bool, fits);
    const WeightSum sum = addWeightSums({a, true, a / 1e4}, {b, true, b / 1e4});
    QCOMPARE(sum.fits, fits);
    QCOMPARE(sum.tenThousandths, fits ? a + b : 0);
    QCOMPARE(sum.total, a / 1e4 + b / 1e4);
    // A sum that no longer fits stays floating whatever is added to it.
    QVERIFY(!addWeightSums(sum, {0, false, 0}).fits);
}

void ComponentSummaryTest::componentChoice_readsTheLineOrSaysWhatIsWrong_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("readAs"); // the choice written back; empty when refused
    QTest::addColumn<QString>("reason"); // what the refusal says
    QTest::addColumn<QList<int>>("chosen");
    QTest::addColumn<QList<int>>("left");
    QTest::newRow("empty: all") << "  "
                                << "все"
                                << "" << QList<int>{0, 1, 17, 32768} << QList<int>{};
    QTest::newRow("all in words") << " Все "
                                  << "все"
                                  << "" << QList<int>{0, 16} << QList<int>{};
    QTest::newRow("numbers and a range")
        << "1,3,5-7"
        << "1, 3, 5-7"
        << "" << QList<int>{1, 3, 5, 6, 7} << QList<int>{2, 4, 8, 0};
    QTest::newRow("unordered, overlapping, spaces, semicolons, empty items")
        << " 9 ; 5-7,, 6 - 8 ,1,"
        << "1, 5-9"
        << "" << QList<int>{1, 5, 8, 9} << QList<int>{2, 4, 10};
    QTest::newRow("touching ranges merged, a dash from an editor")
        << "3\u20134,5-5"
        << "3-5"
        << "" << QList<int>{3, 4, 5} << QList<int>{2, 6};
    QTest::newRow("a word") << "1,abc"
                            << ""
                            << "«abc» — не номер компонента" << QList<int>{} << QList<int>{};
    QTest::newRow("spaces between numbers")
        << "1 3"
        << ""
        << "«1 3» — не номер компонента" << QList<int>{} << QList<int>{};
    QTest::newRow("range backwards")
        << "7-5"
        << ""
        << "в диапазоне «7-5» начало больше конца" << QList<int>{} << QList<int>{};
    QTest::newRow("range unfinished")
        << "5-"
        << ""
        << "«5-» — не номер компонента" << QList<int>{} << QList<int>{};
    QTest::newRow("two dashes") << "1-2-3"
                                << ""
                                << "«1-2-3» — не номер и не диапазон" << QList<int>{}
                                << QList<int>{};
    QTest::newRow("a negative number reads as a broken range")
        << "-1"
        << ""
        << "«-1» — не номер компонента" << QList<int>{} << QList<int>{};
    QTest::newRow("beyond any component")
        << "32769"
        << ""
        << "«32769» — не номер компонента (у терминала компоненты с 1 по 16)" << QList<int>{}
        << QList<int>{};
    QTest::newRow("too many digits to be a number")
        << "99999999999999999999"
        << ""
        << "не номер компонента" << QList<int>{} << QList<int>{};
}

void ComponentSummaryTest::componentChoice_readsTheLineOrSaysWhatIsWrong() {
    QFETCH(QString, line);
    QFETCH(QString, readAs);
    QFETCH(QString, reason);
    QFETCH(QList<int>, chosen);
    QFETCH(QList<int>, left);
    const ComponentChoiceEntry entry = ComponentChoice::parse(line);
    if (readAs.isEmpty()) {
        QVERIFY(!entry.ok());
        QVERIFY2(entry.error.contains(reason), qPrintable(entry.error));
        // The refusal also tells how to write the line right.
        QVERIFY(entry.error.contains(QStringLiteral("например 1,3,5-7")));
        QVERIFY(entry.choice.isAll());
        return;
    }
    QVERIFY2(entry.ok(), qPrintable(entry.error));
    QCOMPARE(entry.choice.text(), readAs);
    for (const int component : chosen)
        QVERIFY2(entry.choice.contains(component), qPrintable(QString::number(component)));
    for (const int component : left)
        QVERIFY2(!entry.choice.contains(component), qPrintable(QString::number(component)));
    // What is written back reads as the same choice.
    QCOMPARE(ComponentChoice::parse(entry.choice.text()).choice, entry.choice);
}

QTEST_MAIN(ComponentSummaryTest)
#include "tst_componentsummary.moc"
