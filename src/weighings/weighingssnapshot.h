#pragma once

#include "storage/tableresult.h"
#include "weighings/weighingsfile.h"
#include "weighings/weighingsview.h"

#include <QString>

#include <memory>
#include <optional>

// The view of the weighings table as it was at one moment: its rows, their count and the sum of
// their weights agree, however many weighings are stored or deleted (by this program or another
// instance) while the snapshot is read. It reads through a read-only connection of its own that
// holds a read transaction for the snapshot's life, so the writer is never held up.
//
// Lives on the thread that took it.
class WeighingsSnapshot {
public:
    // The view of `filter` (every row without one) of the table file, as it is now.
    static TableResult<std::shared_ptr<WeighingsSnapshot>>
    take(const QString& tableFile, const std::optional<ViewFilter>& filter);

    qint64 count() const { return m_count; }
    const WeightSum& sum() const { return m_sum; }
    // Rows offset .. offset + limit - 1 of the snapshot.
    TableResult<QList<StoredWeighing>> rows(qint64 offset, int limit);

    ~WeighingsSnapshot();
    WeighingsSnapshot(const WeighingsSnapshot&) = delete;
    WeighingsSnapshot& operator=(const WeighingsSnapshot&) = delete;

private:
    explicit WeighingsSnapshot(const QString& tableFile);

    WeighingsFile m_file; // first: the view reads through its connection
    WeighingsView m_view;
    qint64 m_count = 0;
    WeightSum m_sum;
};
