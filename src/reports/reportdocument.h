#pragma once

#include "base/softwareidentity.h"
#include "charts/chart.h"
#include "storage/tableresult.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// One column of a printed report: its title, its width in points (1/72 inch) and how its cells
// are aligned.
struct ReportColumn {
    QString title;
    qreal width = 0.0;
    Qt::Alignment alignment = Qt::AlignRight;
};

// One cell of the rows under the table (count, sum, totals).
struct ReportCell {
    QString text;
    Qt::Alignment alignment = Qt::AlignLeft;
};

// The rows of a report's table, read a stretch at a time as the pages are drawn, so a report of
// many pages never holds all its rows at once.
class ReportRows {
public:
    virtual ~ReportRows() = default;
    virtual qint64 count() const = 0;
    // The cell texts of rows first .. first + limit - 1 in column order, one list per row.
    virtual TableResult<QList<QStringList>> cells(qint64 first, int limit) = 0;
};

// Rows held in memory (a summary of a few lines).
class ReportRowList : public ReportRows {
public:
    explicit ReportRowList(QList<QStringList> rows)
        : m_rows(std::move(rows)) {}
    qint64 count() const override { return m_rows.size(); }
    TableResult<QList<QStringList>> cells(qint64 first, int limit) override {
        return {m_rows.mid(first, limit), {}};
    }

private:
    QList<QStringList> m_rows;
};

// What a report prints: header lines at the top of every page, a table with its column titles
// repeated on every page, the rows under the table after its last row, and a page footer with a
// left text and the page number ("Страница N из M") on the right, under a separating line. A
// figure, when there is one, fills a last page of its own under the header.
struct ReportDocument {
    QStringList header;
    QList<ReportColumn> columns;
    std::shared_ptr<ReportRows> rows;
    QList<QList<ReportCell>> closingRows;
    QString footer;
    std::shared_ptr<const Chart> figure;

    QString headerFamily = QStringLiteral("Arial");
    qreal headerPointSize = 12;
    QString bodyFamily = QStringLiteral("Arial");
    qreal bodyPointSize = 8;
    QString footerFamily = QStringLiteral("MS Sans Serif");
    qreal footerPointSize = 8;

    qint64 rowCount() const { return rows ? rows->count() : 0; }
};

// The page footer's right text.
inline QString reportPageText(int page, int pages) {
    return QStringLiteral("Страница %1 из %2").arg(page).arg(pages);
}

// The page footer's left text of every printed report: the program that printed it, by version and
// the SHA-256 of its executable file, so that a record on paper names the software that made it.
inline QString reportFooterText(const QString& programTitle) {
    return programTitle + QStringLiteral(" — ") + SoftwareIdentity::current().text();
}
