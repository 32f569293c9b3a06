#include "reports/auditlog.h"

#include "reports/csvformat.h"
#include "weighings/weighingsfile.h"

#include <QTimeZone>

namespace {

// The records matching `filter`, oldest first, page by page to `each`; false from `each` stops.
// The failure, else an ok status.
TableStatus forEachRecord(AuditReader& reader, const AuditFilter& filter,
                          const std::function<bool(const AuditRecord&)>& each) {
    qint64 from = 0;
    for (;;) {
        TableResult<AuditReader::Page> page = reader.page(filter, from, 1000, false);
        if (!page.ok())
            return {page.error, page.message};
        for (const AuditRecord& record : page.value.records) {
            if (!each(record))
                return {};
        }
        if (!page.value.more || page.value.records.isEmpty())
            return {};
        from = page.value.records.last().seq;
    }
}

} // namespace

QStringList auditLogColumnTitles() {
    return {QStringLiteral("№"),       QStringLiteral("Время"),    QStringLiteral("Учётная запись"),
            QStringLiteral("Роль"),    QStringLiteral("Откуда"),   QStringLiteral("Действие"),
            QStringLiteral("Объект"),  QStringLiteral("Было"),     QStringLiteral("Стало"),
            QStringLiteral("Причина"), QStringLiteral("Результат")};
}

QStringList auditLogCells(const AuditRecord& r) {
    return {QString::number(r.seq), r.atLocal,
            r.actor.account,        auditRoleTitle(r.actor.role),
            r.actor.origin,         auditActionTitle(r.entry.action),
            r.entry.object,         r.entry.before,
            r.entry.after,          r.entry.reason,
            r.entry.result};
}

void setAuditPeriod(AuditFilter& filter, QDate from, QDate to) {
    const QTimeZone local = QTimeZone::systemTimeZone();
    filter.from = from.isValid() ? QDateTime(from, QTime(0, 0), local).toUTC() : QDateTime();
    filter.to = to.isValid() ? QDateTime(to.addDays(1), QTime(0, 0), local).toUTC() : QDateTime();
}

QString auditFilterText(const AuditFilter& filter) {
    QStringList parts;
    const QString day = QStringLiteral("dd.MM.yyyy");
    if (filter.from.isValid())
        parts << QStringLiteral("с %1").arg(filter.from.toLocalTime().toString(day));
    if (filter.to.isValid())
        parts << QStringLiteral("по %1").arg(filter.to.toLocalTime().addMSecs(-1).toString(day));
    if (!filter.account.isEmpty())
        parts << QStringLiteral("учётная запись %1").arg(filter.account);
    if (!filter.actions.isEmpty()) {
        QStringList titles;
        for (const QString& action : filter.actions)
            titles << auditActionTitle(action);
        parts << QStringLiteral("действие: %1").arg(titles.join(QStringLiteral(", ")));
    }
    if (filter.rowId)
        parts << QStringLiteral("отвес в строке %1").arg(*filter.rowId);
    return parts.isEmpty() ? QStringLiteral("Все записи") : parts.join(QStringLiteral("; "));
}

TableResult<QByteArray> auditLogCsv(AuditReader& reader, const AuditFilter& filter) {
    QByteArray out = Csv::byteOrderMark();
    out.append(Csv::textLine(auditLogColumnTitles()));
    const TableStatus status = forEachRecord(reader, filter, [&out](const AuditRecord& record) {
        out.append(Csv::textLine(auditLogCells(record)));
        return true;
    });
    if (!status.ok())
        return failedResult<QByteArray>(status);
    return {out, {}};
}

TableResult<ReportDocument> auditLogReport(AuditReader& reader, const AuditFilter& filter,
                                           const QString& programTitle, int maxRecords) {
    // The printout leaves out where each came from (the CSV has it): eight columns fit a page.
    static const QList<int> printed = {1, 2, 5, 6, 7, 8, 9, 10};
    static const QList<qreal> widths = {78, 58, 66, 66, 54, 54, 52, 52};
    QList<QStringList> rows;
    bool tooMany = false;
    const TableStatus status = forEachRecord(reader, filter, [&](const AuditRecord& record) {
        if (rows.size() == maxRecords) {
            tooMany = true;
            return false;
        }
        const QStringList cells = auditLogCells(record);
        QStringList row;
        for (const int column : printed)
            row << cells.at(column);
        rows << row;
        return true;
    });
    if (!status.ok())
        return failedResult<ReportDocument>(status);
    if (tooMany) {
        return {ReportDocument{},
                QStringLiteral("audit log report over %1 records").arg(maxRecords),
                QStringLiteral("Для печати отобрано больше %1 записей журнала. Сузьте отбор "
                               "(период, учётная запись, действие) или сохраните их в CSV.")
                    .arg(maxRecords)};
    }
    ReportDocument document;
    document.header = {QStringLiteral("Журнал изменений"), auditFilterText(filter)};
    const QStringList titles = auditLogColumnTitles();
    for (int i = 0; i < printed.size(); ++i)
        document.columns.append({titles.at(printed.at(i)), widths.at(i), Qt::AlignLeft});
    document.rows = std::make_shared<ReportRowList>(std::move(rows));
    document.footer = reportFooterText(programTitle);
    return {document, {}};
}

AuditLogModel::AuditLogModel(const QString& tableFile, QObject* parent)
    : QAbstractTableModel(parent)
    , m_file(std::make_unique<WeighingsFile>(tableFile))
    , m_reader(std::make_unique<AuditReader>(*m_file)) {}

AuditLogModel::~AuditLogModel() = default;

QString AuditLogModel::setFilter(const AuditFilter& filter) {
    beginResetModel();
    m_filter = filter;
    m_records.clear();
    m_more = false;
    QString failure;
    if (!m_file->isOpen()) {
        if (const TableStatus opened = m_file->openForReading(); !opened.ok())
            failure = opened.message;
    }
    // A table of an earlier version opened for reading has no trail yet: nothing to show.
    if (failure.isEmpty()) {
        if (const TableResult<bool> exists = m_reader->exists(); !exists.ok())
            failure = exists.message;
        else if (exists.value)
            failure = readPage();
    }
    endResetModel();
    return failure;
}

QString AuditLogModel::readPage() {
    const qint64 from = m_records.isEmpty() ? 0 : m_records.last().seq;
    TableResult<AuditReader::Page> page = m_reader->page(m_filter, from, PageSize, true);
    if (!page.ok()) {
        m_more = false;
        return page.message;
    }
    m_records.append(page.value.records);
    m_more = page.value.more;
    return {};
}

int AuditLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_records.size());
}

int AuditLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(auditLogColumnTitles().size());
}

QVariant AuditLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_records.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return auditLogCells(m_records.at(index.row())).value(index.column());
    return {};
}

QVariant AuditLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return auditLogColumnTitles().value(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool AuditLogModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && m_more;
}

void AuditLogModel::fetchMore(const QModelIndex& parent) {
    if (parent.isValid() || !m_more)
        return;
    const int first = int(m_records.size());
    const qint64 from = m_records.isEmpty() ? 0 : m_records.last().seq;
    TableResult<AuditReader::Page> page = m_reader->page(m_filter, from, PageSize, true);
    if (!page.ok()) {
        m_more = false;
        emit readFailed(page.message);
        return;
    }
    m_more = page.value.more;
    if (page.value.records.isEmpty())
        return;
    beginInsertRows({}, first, first + int(page.value.records.size()) - 1);
    m_records.append(page.value.records);
    endInsertRows();
}
