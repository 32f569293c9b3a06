#include "reports/reportrenderer.h"

#include "reports/reportlayout.h"

#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>

namespace {

// Draws one cell's text inside its box, cut short with an ellipsis when it does not fit, as the
// grid does on screen.
void drawCell(QPainter& painter, const QRectF& box, qreal padding, const QString& text,
              Qt::Alignment alignment) {
    const QRectF inner = box.adjusted(padding, 0, -padding, 0);
    const QFontMetricsF metrics(painter.font(), painter.device());
    const QString shown =
        metrics.horizontalAdvance(text) > inner.width()
            ? metrics.elidedText(text, Qt::ElideRight, std::max<qreal>(0, inner.width()))
            : text;
    painter.drawText(inner, int(alignment | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}

class PageDrawer {
public:
    PageDrawer(QPainter& painter, const ReportDocument& document, const ReportLayout& layout)
        : m_painter(painter)
        , m_document(document)
        , m_layout(layout) {}

    // Draws one page; fails when its rows cannot be read.
    TableStatus draw(int page) {
        QList<QStringList> rows;
        if (const int count = m_layout.rowsOn(page); count > 0) {
            auto cells = m_document.rows->cells(m_layout.firstRow(page), count);
            if (!cells.ok())
                return {cells.error, cells.message};
            if (cells.value.size() != count)
                return {QStringLiteral("the table gave %1 rows instead of %2")
                            .arg(cells.value.size())
                            .arg(count),
                        QStringLiteral("прочитано строк: %1 вместо %2.")
                            .arg(cells.value.size())
                            .arg(count)};
            rows = std::move(cells.value);
        }
        drawHeader();
        if (m_layout.figureOn(page)) {
            drawFigure();
            drawFooter(page);
            return {};
        }
        qreal y = m_layout.tableTop();
        drawTitles(y);
        y += m_layout.rowHeight();
        for (const QStringList& row : rows) {
            drawRow(y, row);
            y += m_layout.rowHeight();
        }
        if (m_layout.closesOn(page)) {
            for (const QList<ReportCell>& closing : m_document.closingRows) {
                drawClosingRow(y, closing);
                y += m_layout.rowHeight();
            }
        }
        drawFooter(page);
        return {};
    }

private:
    void drawHeader() {
        m_painter.setFont(m_layout.headerFont());
        qreal y = 0;
        for (const QString& line : m_document.header) {
            m_painter.drawText(QRectF(0, y, m_layout.width(), m_layout.headerLineHeight()),
                               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
            y += m_layout.headerLineHeight();
        }
    }

    // The figure fills the page between the header and the footer.
    void drawFigure() {
        const qreal gap = m_layout.rowHeight();
        const QRectF area(0, m_layout.tableTop(), m_layout.width(),
                          m_layout.footerLineY() - gap - m_layout.tableTop());
        m_painter.save();
        m_document.figure->paint(m_painter, area);
        m_painter.restore();
    }

    QRectF cellBox(int column, qreal y) const {
        return {m_layout.columnLefts().at(column), y, m_layout.columnWidths().at(column),
                m_layout.rowHeight()};
    }

    void drawTitles(qreal y) {
        m_painter.setFont(m_layout.bodyFont());
        for (int c = 0; c < m_layout.columnWidths().size(); ++c) {
            m_painter.drawRect(cellBox(c, y));
            drawCell(m_painter, cellBox(c, y), m_layout.padding(), m_document.columns.at(c).title,
                     Qt::AlignHCenter);
        }
    }

    void drawRow(qreal y, const QStringList& row) {
        for (int c = 0; c < m_layout.columnWidths().size(); ++c) {
            m_painter.drawRect(cellBox(c, y));
            drawCell(m_painter, cellBox(c, y), m_layout.padding(), row.value(c),
                     m_document.columns.at(c).alignment);
        }
    }

    void drawClosingRow(qreal y, const QList<ReportCell>& row) {
        for (int c = 0; c < m_layout.columnWidths().size(); ++c) {
            const ReportCell cell = row.value(c);
            m_painter.drawRect(cellBox(c, y));
            drawCell(m_painter, cellBox(c, y), m_layout.padding(), cell.text, cell.alignment);
        }
    }

    void drawFooter(int page) {
        const qreal lineY = m_layout.footerLineY();
        m_painter.drawLine(QPointF(0, lineY), QPointF(m_layout.width(), lineY));
        const QFont font = m_layout.footerFont();
        const QRectF area(0, lineY, m_layout.width(), m_layout.height() - lineY);
        const int flags = Qt::AlignBottom | Qt::TextSingleLine;
        const QString pageText = reportPageText(page, m_layout.pageCount());
        // The left text (the program's version and checksum) is never cut or laid over the page
        // number: on a narrow page it is set smaller.
        QFont leftFont = font;
        // No ligatures: the checksum's "ff" or "fi" copied out of a PDF must read as its digits.
        leftFont.setStyleStrategy(QFont::PreferNoShaping);
        const QFontMetricsF metrics(font, m_painter.device());
        const qreal room =
            m_layout.width() - metrics.horizontalAdvance(pageText) - 2 * metrics.averageCharWidth();
        const qreal needed =
            QFontMetricsF(leftFont, m_painter.device()).horizontalAdvance(m_document.footer);
        if (needed > room && room > 0)
            leftFont.setPointSizeF(font.pointSizeF() * room / needed);
        m_painter.setFont(leftFont);
        m_painter.drawText(area, flags | Qt::AlignLeft, m_document.footer);
        m_painter.setFont(font);
        m_painter.drawText(area, flags | Qt::AlignRight, pageText);
    }

    QPainter& m_painter;
    const ReportDocument& m_document;
    const ReportLayout& m_layout;
};

} // namespace

ReportOutcome renderReport(QPagedPaintDevice& device, const ReportDocument& document, int fromPage,
                           int toPage, const std::function<bool(int page, int pages)>& onPage) {
    ReportOutcome outcome;
    const ReportLayout layout(document, device);
    if (!layout.fits()) {
        outcome.fault = ReportFault::PageTooSmall;
        outcome.detail = QStringLiteral("the printable area holds no row of the report");
        return outcome;
    }
    const int pages = layout.pageCount();
    const int first = std::clamp(fromPage > 0 ? fromPage : 1, 1, pages);
    const int last = std::clamp(toPage > 0 ? toPage : pages, first, pages);

    QPainter painter;
    if (!painter.begin(&device)) {
        outcome.fault = ReportFault::DeviceRefused;
        outcome.detail = QStringLiteral("the device did not start the job");
        return outcome;
    }
    painter.setPen(QPen(Qt::black, layout.lineWidth()));
    PageDrawer drawer(painter, document, layout);
    for (int page = first; page <= last; ++page) {
        if (page > first && !device.newPage()) {
            outcome.fault = ReportFault::DeviceRefused;
            outcome.detail = QStringLiteral("the device did not take page %1").arg(page);
            break;
        }
        if (const TableStatus drawn = drawer.draw(page); !drawn.ok()) {
            outcome.fault = ReportFault::RowsUnreadable;
            outcome.detail = drawn.error;
            outcome.message = drawn.message;
            break;
        }
        ++outcome.pages;
        if (onPage && !onPage(page, pages)) {
            if (page < last) {
                outcome.fault = ReportFault::Cancelled;
                outcome.detail = QStringLiteral("stopped after page %1 of %2").arg(page).arg(pages);
            }
            break;
        }
    }
    if (!painter.end() && outcome.ok()) {
        outcome.fault = ReportFault::DeviceRefused;
        outcome.detail = QStringLiteral("the device did not finish the job");
    }
    return outcome;
}
