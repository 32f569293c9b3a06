#include "base/softwareidentity.h"
#include "reports/reportlayout.h"
#include "reports/reportrenderer.h"
#include "reports/weighingsreport.h"
#include "support/pdftext.h"
#include "weighings/rawdatabase.h"
#include "weighings/tablefolder.h"
#include "weighings/weighingsformat.h"
#include "weighings/weighingstable.h"

#include <QPdfWriter>
#include <QRegularExpression>
#include <QTest>

#include <memory>

// The shipping report drawn to PDF and read back with pdftotext: what each page says, where the
// margins put it, that a long view loses no row and repeats none, and that weighings stored while
// the report is drawn change nothing in it.
class ReportTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pages_nameTheChosenDateAndComponentAndNumberThemselves();
    void margins_comeFromThePageLayout_data();
    void margins_comeFromThePageLayout();
    void tenThousandRows_pageCountAsLaidOutAndEveryRowOnce();
    void weighingsStoredWhileDrawn_reportAgreesWithItself();
    void pageWithNoRoomForARow_isRefused();
    void footer_checksumWholeAndClearOfThePageNumber();

private:
    // Rows first .. last stored on `stored` for `component`: weight i + fraction, each row's
    // weighing on `weighed`, one second apart.
    void fill(int first, int last, QDate stored, int component, double fraction,
              QDate weighed = QDate(2024, 5, 1));
    ReportDocument report(QDate picker, int component);
    QString pdfPath() const { return m_dir->filePath(QStringLiteral("report.pdf")); }

    std::unique_ptr<TableFolder> m_dir;
    QString m_file;
};

namespace {

const QDate Stored(2010, 10, 5);
const int Component = 3;
const QString Title = QStringLiteral("KDM - просмотр отвесов и компонентов РД-718/24К");

// Draws the document as PDF on A4 with margins in millimetres; the layout the renderer used
// comes back in `layout`.
ReportOutcome toPdf(const ReportDocument& document, const QString& path, qreal margin = 20,
                    const std::function<bool(int, int)>& onPage = {},
                    std::unique_ptr<ReportLayout>* layout = nullptr) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(margin, margin, margin, margin), QPageLayout::Millimeter);
    if (layout)
        *layout = std::make_unique<ReportLayout>(document, writer);
    return renderReport(writer, document, 0, 0, onPage);
}

// The weights of rows, as the report shows them with the Russian locale: "<i>,<fraction>".
QStringList weightsIn(const QString& text, const QString& fraction) {
    static const QRegularExpression number(QStringLiteral("(?<![\\d,])(\\d+),(\\d+)(?![\\d,])"));
    QStringList found;
    for (auto it = number.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.captured(2) == fraction)
            found.append(match.captured(0));
    }
    return found;
}

} // namespace

void ReportTest::init() {
    m_dir = std::make_unique<TableFolder>();
    QVERIFY(m_dir->isValid());
    m_file = m_dir->file();
}

void ReportTest::cleanup() {
    m_dir.reset();
}

void ReportTest::fill(int first, int last, QDate stored, int component, double fraction,
                      QDate weighed) {
    RawDatabase raw(m_file);
    const QString error = raw.exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                       "%2) INSERT INTO weights_data (DateTime, Weight, Component, ID, "
                       "CompDateTime) SELECT strftime('%Y-%m-%d %H:%M:%S', '%3', '+' || i || ' "
                       "seconds'), i + %4, %5, i, '%6' FROM n")
            .arg(first)
            .arg(last)
            .arg(weighed.toString(Qt::ISODate))
            .arg(fraction)
            .arg(component)
            .arg(weighingDateText(stored)));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

ReportDocument ReportTest::report(QDate picker, int component) {
    WeighingsReportRequest request;
    request.date = picker;
    request.component = component;
    request.columns = {{ColumnDateTime, 112.5}, {ColumnWeight, 82.5}};
    request.locale = QLocale(QLocale::Russian, QLocale::Russia);
    request.programTitle = Title;
    TableResult<ReportDocument> document =
        weighingsReport(m_file, ViewFilter{Stored, Component}, request);
    if (!document.ok())
        qWarning("%s", qPrintable(document.error));
    return document.value;
}

void ReportTest::pages_nameTheChosenDateAndComponentAndNumberThemselves() {
    // Weighed in March 2009, stored on 5 October 2010: the header names the picker's date.
    fill(1, 150, Stored, Component, 0.5, QDate(2009, 3, 15));
    fill(151, 160, Stored, Component + 1, 0.5);
    const ReportDocument document = report(Stored, Component);
    QCOMPARE(document.rowCount(), 150);
    QVERIFY(toPdf(document, pdfPath()).ok());

    QString error;
    const QStringList pages = PdfText::pages(pdfPath(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(pages.size() > 1);
    for (int i = 0; i < pages.size(); ++i) {
        const QString& page = pages.at(i);
        QVERIFY2(page.contains(QStringLiteral("Отчет по отгрузкам за 05.10.2010")),
                 qPrintable(page));
        QVERIFY(page.contains(QStringLiteral("Компонент 3")));
        QVERIFY(page.contains(QStringLiteral("Дата и время отвеса")));
        QVERIFY(page.contains(QStringLiteral("Сумма отвеса")));
        QVERIFY(page.contains(Title));
        QVERIFY(page.contains(QStringLiteral("Страница %1 из %2").arg(i + 1).arg(pages.size())));
        QVERIFY(page.contains(QStringLiteral("марта 2009")));
        QVERIFY(!page.contains(QStringLiteral("2010,")));
    }
    // The grid's two footer rows close the last page only: titles, then count and sum.
    const QString last = pages.last();
    QVERIFY(last.contains(QStringLiteral("Количество отвесов")));
    QVERIFY(last.contains(QStringLiteral("Сумма отвесов")));
    QVERIFY(last.contains(QRegularExpression(QStringLiteral("\\b150\\s+11400\\b"))));
    QVERIFY(!pages.first().contains(QStringLiteral("Количество отвесов")));

    // Another date in the picker between two reports: the second says so.
    QVERIFY(toPdf(report(QDate(2010, 10, 6), Component), pdfPath()).ok());
    QVERIFY(PdfText::text(pdfPath(), &error)
                .contains(QStringLiteral("Отчет по отгрузкам за 06.10.2010")));
}

void ReportTest::margins_comeFromThePageLayout_data() {
    QTest::addColumn<qreal>("margin");
    QTest::newRow("2 cm") << qreal(20);
    QTest::newRow("3.5 cm") << qreal(35);
}

void ReportTest::margins_comeFromThePageLayout() {
    QFETCH(qreal, margin);
    fill(1, 200, Stored, Component, 0.5);
    QVERIFY(toPdf(report(Stored, Component), pdfPath(), margin).ok());

    const PdfText::Words read = PdfText::words(pdfPath());
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QVERIFY(read.pages.size() >= 2);
    const double inset = margin / 25.4 * 72; // points
    const double slack = 1.5;
    for (int page = 1; page <= read.pages.size(); ++page) {
        const PdfText::Page& size = read.pages.at(page - 1);
        double left = 1e9, top = 1e9, right = 0, bottom = 0;
        double headerX = -1, headerTop = -1;
        for (const PdfText::Word& word : read.words) {
            if (word.page != page)
                continue;
            left = std::min(left, word.xMin);
            top = std::min(top, word.yMin);
            right = std::max(right, word.xMax);
            bottom = std::max(bottom, word.yMax);
            if (word.text == QStringLiteral("Отчет")) {
                headerX = word.xMin;
                headerTop = word.yMin;
            }
        }
        // The header starts at the top-left corner of the printable area, the page number ends
        // at its bottom-right corner, and nothing is printed in the margins.
        QVERIFY2(std::abs(headerX - inset) < slack, qPrintable(QString::number(headerX)));
        QVERIFY2(headerTop >= inset - slack && headerTop < inset + 6,
                 qPrintable(QString::number(headerTop)));
        QVERIFY(left >= inset - slack);
        QVERIFY(top >= inset - slack);
        QVERIFY2(right <= size.width - inset + slack && right > size.width - inset - 6,
                 qPrintable(QString::number(right)));
        QVERIFY2(bottom <= size.height - inset + slack && bottom > size.height - inset - 12,
                 qPrintable(QString::number(bottom)));
    }
}

void ReportTest::tenThousandRows_pageCountAsLaidOutAndEveryRowOnce() {
    fill(1, 10000, Stored, Component, 0.5);
    const ReportDocument document = report(Stored, Component);
    QCOMPARE(document.rowCount(), 10000);
    std::unique_ptr<ReportLayout> layout;
    const ReportOutcome outcome = toPdf(document, pdfPath(), 20, {}, &layout);
    QVERIFY(outcome.ok());
    QVERIFY(layout->rowsPerPage() > 20);
    QCOMPARE(outcome.pages, layout->pageCount());

    QString error;
    const QStringList pages = PdfText::pages(pdfPath(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(pages.size(), layout->pageCount());
    QStringList all;
    for (int i = 0; i < pages.size(); ++i) {
        const QStringList onPage = weightsIn(pages.at(i), QStringLiteral("5"));
        // Every page but the last is full.
        if (i + 1 < pages.size() && !layout->closesOn(i + 1))
            QCOMPARE(onPage.size(), layout->rowsPerPage());
        all += onPage;
    }
    QCOMPARE(all.size(), 10000);
    for (int i = 1; i <= 10000; ++i)
        QCOMPARE(all.at(i - 1), QStringLiteral("%1,5").arg(i));
    QVERIFY(pages.last().contains(QStringLiteral("Страница %1 из %1").arg(pages.size())));
}

void ReportTest::weighingsStoredWhileDrawn_reportAgreesWithItself() {
    fill(1, 300, Stored, Component, 0.5);
    const ReportDocument document = report(Stored, Component);

    // The program goes on storing weighings of the same date and component while the report is
    // shown; another instance deletes some of its rows.
    WeighingsTable program(m_file);
    QVERIFY(program.file().Open().ok());
    auto store = [&](int id) {
        WeighingRow row;
        row.DateTime = QDateTime(Stored, QTime(12, 0), Qt::UTC);
        row.Weight = 5000 + id + 0.25;
        row.Component = Component;
        row.ID = id;
        row.CompDateTime = Stored;
        QVERIFY(program.writer().appendWeighing(row, quint32(id)).ok());
    };
    store(1001);
    RawDatabase other(m_file);
    QVERIFY(other.exec(QStringLiteral("DELETE FROM weights_data WHERE ID BETWEEN 100 AND 109"))
                .isEmpty());
    int stored = 0;
    std::unique_ptr<ReportLayout> layout;
    const ReportOutcome outcome = toPdf(
        document, pdfPath(), 20,
        [&](int, int) {
            store(1002 + stored++);
            return true;
        },
        &layout);
    QVERIFY(outcome.ok());
    QVERIFY(stored >= 2);
    QCOMPARE(program.file().totalRowCount().value, 300 - 10 + 1 + stored);

    QString error;
    const QStringList pages = PdfText::pages(pdfPath(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(pages.size(), layout->pageCount());
    QString all;
    for (int i = 0; i < pages.size(); ++i) {
        QVERIFY(pages.at(i).contains(QStringLiteral("из %1").arg(pages.size())));
        all += pages.at(i);
    }
    // The rows, the count and the sum of the moment the report was taken.
    QCOMPARE(weightsIn(all, QStringLiteral("5")).size(), 300);
    QVERIFY(weightsIn(all, QStringLiteral("25")).isEmpty());
    QVERIFY(pages.last().contains(QRegularExpression(QStringLiteral("\\b300\\s+45300\\b"))));
}

void ReportTest::pageWithNoRoomForARow_isRefused() {
    fill(1, 5, Stored, Component, 0.5);
    const ReportOutcome outcome = toPdf(report(Stored, Component), pdfPath(), 140);
    QCOMPARE(outcome.fault, ReportFault::PageTooSmall);
    QCOMPARE(outcome.pages, 0);
}

QTEST_MAIN(ReportTest)
#include "tst_report.moc"

// The footer names the program by its checksum: on a page with wide margins the 64 digits still
// read back whole from the PDF (no "ff" turned into a ligature, nothing cut), left of the page
// number and not over it.
void ReportTest::footer_checksumWholeAndClearOfThePageNumber() {
    fill(1, 3, Stored, Component, 0.5);
    ReportDocument document = report(Stored, Component);
    QVERIFY(document.footer.contains(SoftwareIdentity::current().sha256));
    const QString checksum = QStringLiteral("00ff").repeated(16);
    document.footer = Title + QStringLiteral(" — kdm 1.0.6.11, SHA-256 ") + checksum;
    QVERIFY(toPdf(document, pdfPath(), 35).ok());

    const PdfText::Words read = PdfText::words(pdfPath());
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    const auto word = [&read](const QString& text) {
        for (const PdfText::Word& w : read.words) {
            if (w.text == text)
                return w;
        }
        return PdfText::Word{};
    };
    const PdfText::Word digits = word(checksum);
    const PdfText::Word page = word(QStringLiteral("Страница"));
    QVERIFY2(digits.page == 1, "the checksum does not read back whole");
    QVERIFY(page.page == 1);
    QVERIFY2(digits.xMax < page.xMin,
             qPrintable(QStringLiteral("%1 %2").arg(digits.xMax).arg(page.xMin)));
}
