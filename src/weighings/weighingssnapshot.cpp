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
    if (const TableStatus opened = openTableForReading(table); !opened.ok())
        return {{}, opened.error, opened.message};
    if (filter)
        table.setFilter(filter->date, filter->component);
    if (const TableStatus held = table.holdView(); !held.ok())
        return {{}, held.error, held.message};
    const TableResult<qint64> count = table.RecordCount();
    if (!count.ok())
        return {{}, count.error, count.message};
    const TableResult<WeightSum> sum = table.sumOfView();
    if (!sum.ok())
        return {{}, sum.error, sum.message};
    snapshot->m_count = count.value;
    snapshot->m_sum = sum.value;
    return {snapshot, {}};
}

TableResult<QList<StoredWeighing>> WeighingsSnapshot::rows(qint64 offset, int limit) {
    return m_table.rowsOfView(offset, limit);
}
