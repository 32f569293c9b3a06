#pragma once

#include "reports/reportdocument.h"

#include <QFont>
#include <QList>

class QPaintDevice;

// Where a report's parts go on the pages of one device: the header at the top of the page's
// printable area, the page footer at its bottom, the table between them with its column titles
// on every page, as many rows per page as fit, and the closing rows after the last row (on a page
// of their own when the last page has no room for them). Lengths are in the device's pixels,
// from the top-left corner of the printable area, which is where a painter on a paged device
// starts.
//
// Columns keep their widths; only when together they are wider than the printable area are they
// narrowed in proportion, so that no column is cut off at the margin.
class ReportLayout {
public:
    ReportLayout(const ReportDocument& document, QPaintDevice& device);

    // False when the printable area cannot hold the header, the titles, one row and the closing
    // rows: nothing can be printed on such pages.
    bool fits() const { return m_rowsPerPage > 0; }
    int rowsPerPage() const { return m_rowsPerPage; }
    int pageCount() const { return m_pageCount; }
    // The rows on a page (1 .. pageCount()): the first one and how many.
    qint64 firstRow(int page) const;
    int rowsOn(int page) const;
    // Whether the closing rows are on the page (the last one of the table).
    bool closesOn(int page) const { return page == m_tablePages; }
    // Whether the page holds the figure (the last page, after the table's).
    bool figureOn(int page) const { return m_pageCount > m_tablePages && page == m_pageCount; }

    qreal width() const { return m_width; }
    qreal height() const { return m_height; }
    qreal headerLineHeight() const { return m_headerLine; }
    qreal tableTop() const { return m_tableTop; }
    qreal rowHeight() const { return m_rowHeight; }
    qreal footerLineY() const { return m_footerLineY; }
    qreal padding() const { return m_padding; }
    qreal lineWidth() const { return m_lineWidth; }
    const QList<qreal>& columnLefts() const { return m_lefts; }
    const QList<qreal>& columnWidths() const { return m_widths; }

    const QFont& headerFont() const { return m_headerFont; }
    const QFont& bodyFont() const { return m_bodyFont; }
    const QFont& footerFont() const { return m_footerFont; }

private:
    qint64 m_rows = 0;
    int m_closing = 0;
    int m_rowsPerPage = 0;
    int m_pageCount = 0;
    int m_tablePages = 0;
    qreal m_width = 0;
    qreal m_height = 0;
    qreal m_headerLine = 0;
    qreal m_tableTop = 0;
    qreal m_rowHeight = 0;
    qreal m_footerLineY = 0;
    qreal m_padding = 0;
    qreal m_lineWidth = 0;
    QList<qreal> m_lefts;
    QList<qreal> m_widths;
    QFont m_headerFont;
    QFont m_bodyFont;
    QFont m_footerFont;
};
