#include "weighings/weighingssnapshot.h"

WeighingsSnapshot::WeighingsSnapshot(const QString& tableFile)
    : m_file(tableFile)
    , m_view(m_file) {}

WeighingsSnapshot::~WeighingsSnapshot() {
    m_view.releaseView();
}

TableResult<std::shared_ptr<WeighingsSnapshot>>
WeighingsSnapshot::take(const QString& tableFile, const std::optional<ViewFilter>& filter) {
    std::shared_ptr<WeighingsSnapshot> snapshot(new WeighingsSnapshot(tableFile));
    WeighingsView& view = snapshot->m_view;
    if (const TableStatus opened = snapshot->m_file.openForReading(); !opened.ok())
        return {{}, opened.error, opened.message};
    if (filter)
        view.setFilter(filter->date, filter->component);
    if (const TableStatus held = view.holdView(); !held.ok())
        return {{}, held.error, held.message};
    const TableResult<qint64> count = view.RecordCount();
    if (!count.ok())
        return {{}, count.error, count.message};
    const TableResult<WeightSum> sum = view.sumOfView();
    if (!sum.ok())
        return {{}, sum.error, sum.message};
    snapshot->m_count = count.value;
    snapshot->m_sum = sum.value;
    return {snapshot, {}};
}

TableResult<QList<StoredWeighing>> WeighingsSnapshot::rows(qint64 offset, int limit) {
    return m_view.rowsOfView(offset, limit);
}
