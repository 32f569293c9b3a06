// Times the charts:
//
// - the production chart of the period summary over one year of a five-year table of five million
//   rows, in the summary window from the operator's request to the chart painted on screen (the
//   sums on the window's worker thread, one grouped query for the table and the chart), next to
//   the same GROUP BY run through the sqlite3 library; and the chart alone painted into an image
//   and onto a PDF page;
// - the live trend with its full span of 15 minutes at polling every 100 ms (9000 readings, a
//   weighing marked every 10 s): one paint of the trend panel's chart on screen, and into an image.
//
//   chart_bench [--runs <n>] [--dir <folder>]
//
// The table is the one report_bench uses (the same folder by default), generated when missing.
// Times are medians with the file in the system's cache. The offscreen platform is used unless
// QT_QPA_PLATFORM says otherwise.

#include "benchsupport.h"
#include "charts/tchartview.h"
#include "charts/trendbuffer.h"
#include "charts/trendchart.h"
#include "charts/ttrendpanel.h"
#include "reports/productionsummary.h"
#include "reports/treportoutput.h"
#include "reports/tsummaryform.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

const qint64 BigRows = 5000000;
const QDate FirstDay(2020, 1, 1);
const int Days = 1827; // five years
const QDate YearFrom(2021, 1, 1);
const QDate YearTo(2021, 12, 31);

using Bench::die;
using Bench::median;

qint64 rowsIn(const QString& path) {
    WeighingsTable table(path);
    if (!table.file().Exists() || !table.file().Open().ok())
        return -1;
    const TableResult<qint64> count = table.file().totalRowCount();
    return count.ok() ? count.value : -1;
}

double msSince(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double sqliteMs(const QString& path, const QString& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW)
        sqlite3_column_int64(statement, 2);
    sqlite3_finalize(statement);
    const double ms = msSince(timer);
    sqlite3_close(db);
    return ms;
}

void benchProduction(const QString& path, int runs) {
    QWidget window;
    TReportOutput output(&window);
    TSummaryForm form(output, path, QStringLiteral("KDM"));
    form.resize(1200, 600);
    form.show();
    QCoreApplication::processEvents();
    std::vector<double> requested, reference, image, pdf;
    for (int run = 0; run < runs; ++run) {
        QEventLoop loop;
        const QMetaObject::Connection shown =
            QObject::connect(&form, &TSummaryForm::summaryShown, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        form.showPeriod(YearFrom, YearTo);
        loop.exec();
        QObject::disconnect(shown);
        if (!form.production())
            die(QStringLiteral("the summary window shows no chart"));
        form.chartView()->repaint();
        requested.push_back(msSince(timer));

        const QString where = QStringLiteral(" FROM weights_data WHERE CompDateTime >= '%1' AND "
                                             "CompDateTime <= '%2' ")
                                  .arg(YearFrom.toString(u"yyyy-MM-dd 00:00:00"),
                                       YearTo.toString(u"yyyy-MM-dd 00:00:00"));
        reference.push_back(sqliteMs(
            path, QStringLiteral("SELECT CompDateTime, NULL, Component, count(*), SUM(CAST(ROUND("
                                 "Weight * 10000) AS INTEGER)), MAX(ABS(Weight)), TOTAL(Weight)") +
                      where + QStringLiteral("GROUP BY CompDateTime, Component")));

        const std::shared_ptr<const Chart> chart = productionChart(*form.production(), QLocale());
        QImage target(1200, 600, QImage::Format_ARGB32_Premultiplied);
        timer.restart();
        {
            QPainter painter(&target);
            chart->paint(painter, QRectF(target.rect()));
        }
        image.push_back(msSince(timer));

        QTemporaryDir dir;
        QPdfWriter writer(dir.filePath(QStringLiteral("chart.pdf")));
        timer.restart();
        {
            QPainter painter(&writer);
            chart->paint(painter, QRectF(0, 0, writer.width(), writer.height()));
        }
        pdf.push_back(msSince(timer));
    }
    std::printf("production chart over a year (%lld weighings, %d days), %d runs, medians:\n"
                "  summary window, request to chart painted %7.1f ms | sqlite3, the same GROUP BY "
                "%7.1f ms | ratio %.2f\n"
                "  the chart alone: into a 1200x600 image %6.1f ms, onto an A4 PDF page %6.1f ms\n",
                static_cast<long long>(form.summary()->count),
                form.production()->weights.binCount(), runs, median(requested), median(reference),
                median(requested) / median(reference), median(image), median(pdf));
}

void benchTrend(int runs) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    TTrendPanel panel;
    panel.setClock([&] { return now - TTrendPanel::LongestSpan; });
    panel.resize(1200, 150);
    panel.setSpanMinutes(15);
    panel.show();
    // 15 minutes at 100 ms: a reading every 100 ms, a weighing stored every 10 s.
    qint64 at = now - TTrendPanel::LongestSpan;
    panel.setClock([&] { return at; });
    for (; at <= now; at += 100) {
        panel.addWeight(static_cast<float>(200 + 150 * std::sin(at / 20000.0)));
        if (at % 10000 == 0)
            panel.markWeighing(static_cast<float>(200 + 150 * std::sin(at / 20000.0)));
    }
    at = now;
    QCoreApplication::processEvents();
    const int readings = panel.buffer().size();

    std::vector<double> screen, image;
    const TrendChart chart(panel.buffer(), now, TTrendPanel::LongestSpan);
    QImage target(1200, 150, QImage::Format_ARGB32_Premultiplied);
    for (int run = 0; run < runs; ++run) {
        // As after each reading: a new chart on the view, drawn anew.
        QElapsedTimer timer;
        timer.start();
        panel.view()->setChart(
            std::make_shared<TrendChart>(panel.buffer(), now, TTrendPanel::LongestSpan));
        panel.view()->repaint();
        screen.push_back(msSince(timer));
        timer.restart();
        {
            QPainter painter(&target);
            chart.paint(painter, QRectF(target.rect()));
        }
        image.push_back(msSince(timer));
    }
    std::printf("live trend, 15 minutes at 100 ms (%d readings), %d paints, medians:\n"
                "  trend panel on screen (1200x150) %6.2f ms | chart into an image %6.2f ms\n",
                readings, runs, median(screen), median(image));
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Bench::Options options =
        Bench::parseOptions(5, QStringLiteral(KDM_BENCH_DATA),
                            QStringLiteral("chart_bench [--runs <n>] [--dir <folder>]"));
    QDir().mkpath(options.folder);
    benchTrend(std::max(options.runs, 200));
    const QString big = QDir(options.folder).filePath(QStringLiteral("weights_data.DB"));
    if (rowsIn(big) != BigRows) {
        Bench::WeighingsPlan plan;
        plan.rows = BigRows;
        plan.perDay = (BigRows + Days - 1) / Days;
        plan.firstDay = FirstDay;
        plan.secondOfDay = [perDay = plan.perDay](qint64 inDay) {
            return static_cast<int>(inDay * 86399 / perDay);
        };
        Bench::generateWeighings(big, plan);
    }
    benchProduction(big, options.runs);
    return 0;
}
