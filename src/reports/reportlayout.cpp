#include "reports/reportlayout.h"

#include <QFontMetricsF>
#include <QPaintDevice>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

QFont fontOf(const QString& family, qreal pointSize) {
    QFont font(family);
    font.setPointSizeF(pointSize > 0 ? pointSize : 8);
    return font;
}

} // namespace

ReportLayout::ReportLayout(const ReportDocument& document, QPaintDevice& device)
    : m_rows(document.rowCount())
    , m_closing(static_cast<int>(document.closingRows.size()))
    , m_width(device.width())
    , m_height(device.height())
    , m_headerFont(fontOf(document.headerFamily, document.headerPointSize))
    , m_bodyFont(fontOf(document.bodyFamily, document.bodyPointSize))
    , m_footerFont(fontOf(document.footerFamily, document.footerPointSize)) {
    const qreal dotsPerPoint = device.logicalDpiY() / 72.0;
    const qreal dotsPerPointX = device.logicalDpiX() / 72.0;
    m_padding = 1.5 * dotsPerPoint;
    m_lineWidth = 0.5 * dotsPerPoint;

    const QFontMetricsF header(m_headerFont, &device);
    const QFontMetricsF body(m_bodyFont, &device);
    const QFontMetricsF footer(m_footerFont, &device);
    m_headerLine = header.height();
    m_rowHeight = body.height() + 2 * m_padding;
    const qreal headerHeight =
        document.header.isEmpty() ? 0 : document.header.size() * m_headerLine + 0.5 * m_headerLine;
    m_tableTop = headerHeight;
    m_footerLineY = m_height - footer.height() - 2 * dotsPerPoint;
    const qreal tableBottom = m_footerLineY - 3 * dotsPerPoint;

    // Titles, then rows; the closing rows must fit on one page with the titles.
    const qreal rowsRoom = (tableBottom - m_tableTop - m_rowHeight) / m_rowHeight;
    const qreal perPage = std::floor(rowsRoom);
    m_rowsPerPage = perPage >= std::max(1, m_closing) && perPage < std::numeric_limits<int>::max()
                        ? static_cast<int>(perPage)
                        : 0;

    qreal total = 0;
    for (const ReportColumn& column : document.columns)
        total += std::max<qreal>(0, column.width) * dotsPerPointX;
    const qreal scale = total > m_width && total > 0 ? m_width / total : 1.0;
    qreal left = 0;
    for (const ReportColumn& column : document.columns) {
        const qreal width = std::max<qreal>(0, column.width) * dotsPerPointX * scale;
        m_lefts.append(left);
        m_widths.append(width);
        left += width;
    }

    if (!fits())
        return;
    const qint64 bodyPages = m_rows == 0 ? 1 : (m_rows + m_rowsPerPage - 1) / m_rowsPerPage;
    const qint64 onLast = m_rows == 0 ? 0 : (m_rows - 1) % m_rowsPerPage + 1;
    const qint64 pages = onLast + m_closing > m_rowsPerPage ? bodyPages + 1 : bodyPages;
    m_tablePages = static_cast<int>(std::min<qint64>(pages, std::numeric_limits<int>::max() - 1));
    m_pageCount = document.figure ? m_tablePages + 1 : m_tablePages;
}

qint64 ReportLayout::firstRow(int page) const {
    return std::min<qint64>(static_cast<qint64>(page - 1) * m_rowsPerPage, m_rows);
}

int ReportLayout::rowsOn(int page) const {
    if (page < 1 || page > m_pageCount)
        return 0;
    return static_cast<int>(std::min<qint64>(m_rowsPerPage, m_rows - firstRow(page)));
}
