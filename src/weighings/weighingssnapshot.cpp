#include "weighings/weighingssnapshot.h"

WeighingsSnapshot::WeighingsSnapshot(const QString& tableFile)
    : m_table(tableFile) {}

WeighingsSnapshot::~WeighingsSnapshot() {
    m_table.releaseView();
}

TableResult<std::shared_ptr<WeighingsSnapshot>>
WeighingsSnapshot::take(const QString& tableFile, const std::optional<ViewFilter>& filter) {
    std::shared_ptr<WeighingsSnapshot> snapshot(new WeighingsSnapshot(tableFile));
    WeighingsTable& table = snapshot->m_table;
    // Open() would make a missing file: a table that went away has no rows to report.
    if (!table.Exists())
        return {{}, QStringLiteral("Weighings table \"%1\": the file is gone").arg(tableFile)};
    if (const OpenResult opened = table.Open(); !opened.ok())
        return {{}, opened.error};
    if (filter)
        table.setFilter(filter->date, filter->component);
    if (const TableStatus held = table.holdView(); !held.ok())
        return {{}, held.error};
    const TableResult<qint64> count = table.RecordCount();
    const TableResult<WeightSum> sum = table.sumOfView();
    if (!count.ok())
        return {{}, count.error};
    if (!sum.ok())
        return {{}, sum.error};
    snapshot->m_count = count.value;
    snapshot->m_sum = sum.value;
    return {snapshot, {}};
}

TableResult<QList<StoredWeighing>> WeighingsSnapshot::rows(qint64 offset, int limit) {
    return m_table.rowsOfView(offset, limit);
}
