#pragma once

#include "reports/reportdocument.h"
#include "storage/tableresult.h"
#include "weighings/auditreader.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QDate>
#include <QList>
#include <QStringList>

#include <memory>

class WeighingsFile;

// "Журнал изменений": what the window, its printout and its CSV show of the trail.

// The columns the window and the CSV show, in order.
QStringList auditLogColumnTitles();
// One record's cells in those columns: the operator's words for the role and the action.
QStringList auditLogCells(const AuditRecord& record);

// The filter's period for the dates the operator picked, local days `from` to `to` inclusive.
void setAuditPeriod(AuditFilter& filter, QDate from, QDate to);
// The header line that says which records a printout holds ("все записи" when unfiltered).
QString auditFilterText(const AuditFilter& filter);

// The CSV of every record matching `filter`, oldest first, in the program's CSV format.
TableResult<QByteArray> auditLogCsv(AuditReader& reader, const AuditFilter& filter);

inline constexpr int AuditLogMaxPrinted = 50000;

// The printed trail of every record matching `filter`, oldest first; refused, with the reason for
// the operator, beyond `maxRecords` (a narrower filter is the answer to a printout of thousands of
// pages).
TableResult<ReportDocument> auditLogReport(AuditReader& reader, const AuditFilter& filter,
                                           const QString& programTitle,
                                           int maxRecords = AuditLogMaxPrinted);

// The trail as the window's table shows it: newest first, read a page at a time as the view
// scrolls down (canFetchMore), so the first screen of a trail of millions of records costs one
// page. Its own read-only connection to the table file.
class AuditLogModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit AuditLogModel(const QString& tableFile, QObject* parent = nullptr);
    ~AuditLogModel() override;

    // Shows the records matching `filter` from the newest on; the operator's text of a failure to
    // read, else empty.
    QString setFilter(const AuditFilter& filter);
    const AuditFilter& filter() const { return m_filter; }
    const AuditRecord& record(int row) const { return m_records.at(row); }
    // The reader on the model's connection (for the printout and the CSV of the same filter).
    AuditReader& reader() { return *m_reader; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    static constexpr int PageSize = 200;

signals:
    // A page could not be read: the operator's text.
    void readFailed(const QString& message);

private:
    QString readPage();

    std::unique_ptr<WeighingsFile> m_file;
    std::unique_ptr<AuditReader> m_reader;
    AuditFilter m_filter;
    QList<AuditRecord> m_records;
    bool m_more = false;
};
