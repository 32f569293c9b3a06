#include "link/weighingcollector.h"

#include "link/linklog.h"
#include "link/pollview.h"
#include "link/replytexts.h"
#include "platform/monotonicclock.h"

#include <algorithm>
#include <cmath>

namespace {

using enum PollState;

// Weights compared as the terminal keeps them; a NaN on either side counts as unchanged.
bool weightChanged(float a, float b) {
    if (std::isnan(a) || std::isnan(b))
        return false;
    return a != b;
}

} // namespace

WeighingCollector::WeighingCollector(WeighingCollectorLinks links, QObject* parent)
    : QObject(parent)
    , m_state(links.state)
    , m_cursor(links.cursor)
    , m_terminal(links.terminal)
    , m_sink(links.sink)
    , m_settings(links.settings)
    , m_log(links.log)
    , m_view(links.view)
    , m_clock(links.clock ? std::move(links.clock)
                          : std::function<qint64()>(&monotonicMilliseconds)) {}

void WeighingCollector::countersRead() {
    const bool batchGoingOn = m_state.BatchRemaining != 0;
    const std::optional<int> head = m_terminal.image.validRingHead();
    if (!head) {
        // The counters name no ring slot: nothing can be read from the ring or confirmed with them.
        dropBatch();
        m_cursor.PollState = psReadWeight;
        m_view.appendConsoleLine(QStringLiteral("Counters ignored: ring head %1 is outside 0..39.")
                                     .arg(m_terminal.image.RingHead()));
        return;
    }
    const int h = *head;
    const quint32 W = m_terminal.image.WeighingCounter();
    m_countersStale = false;
    if (m_counterFailing)
        recordStoredCounter();

    std::optional<HeldWeighings::Confirmation> confirmed;
    if (batchGoingOn) {
        confirmed = m_state.Held.confirm(W, m_clock());
        if (confirmed->counterWentBack) {
            // The numbers the batch was read with are no longer the terminal's: what it holds
            // is not stored, and these counters start afresh.
            if (confirmed->dropped)
                m_log.WriteLog(heldWeighingsDroppedLogText(confirmed->dropped->first,
                                                           confirmed->dropped->second));
            dropBatch();
            confirmed.reset();
        }
    }
    if (W < m_state.StoredCounter) {
        // The terminal's counter went back (a reset): its numbers start again from W.
        const quint32 from = m_state.StoredCounter;
        m_state.StoredCounter = W;
        m_recordedBeforeFirstStart = 0;
        m_log.WriteLog(counterWentBackLogText(from, W));
        emit counterWentBack(from, W);
        recordStoredCounter();
    }
    // Nothing stored yet is a first start against a terminal in use: what it recorded before was
    // never this table's to lose. A counter of 0 alone is no first start: the terminal's counter
    // may have gone back to 0 after weighings were stored. Only the first counters read tells
    // what came before: a batch that ended unstored leaves the table as empty, yet the weighings
    // recorded since were this table's, and are missed when they leave the ring unread.
    if (!m_countersSeen) {
        m_countersSeen = true;
        if (m_state.StoredCounter == 0 && !m_sink.lastStoredId())
            m_recordedBeforeFirstStart = W;
    }
    if (confirmed && !storeConfirmed(*confirmed))
        return;
    skipWeighingsGone(W);
    if (!confirmed) {
        startBatch(h, W);
        return;
    }
    continueBatch(h, W, confirmed->recheckDue);
}

void WeighingCollector::skipWeighingsGone(quint32 W) {
    // Older weighings have left the ring: they can never be read, and the operator is told which,
    // except those recorded before a first start.
    const quint32 last = HeldWeighings::lastGone(W);
    if (m_state.StoredCounter < last)
        nameUnread(last);
}

void WeighingCollector::nameUnread(quint32 last) {
    const quint32 first = m_state.StoredCounter + 1;
    const quint32 batchEnd = m_state.StoredCounter + m_state.BatchRemaining;
    m_state.StoredCounter = last;
    m_state.BatchRemaining = batchEnd > last ? batchEnd - last : 0;
    const quint32 beforeStart = std::min(last, m_recordedBeforeFirstStart);
    if (beforeStart >= first)
        m_log.WriteLog(notReadBeforeFirstStartLogText(first, beforeStart));
    const quint32 missedFrom = std::max(first, beforeStart + 1);
    if (missedFrom <= last) {
        m_log.WriteLog(missedWeighingsLogText(missedFrom, last));
        emit weighingsMissed(missedFrom, last);
    }
    // Dealt with: a restart goes on after them rather than count them again. Nothing is stored for
    // them; the counter says only that the table has seen to every weighing up to it. Named first:
    // a kill in the moment between names them again at the next start, never leaves them unnamed.
    m_settings.writeStoredCounter(m_state.StoredCounter);
    recordStoredCounter();
    if (m_state.BatchTotal != 0)
        showBatchProgress();
}

void WeighingCollector::startBatch(int h, quint32 W) {
    m_state.BatchTotal = m_state.BatchRemaining = W - m_state.StoredCounter;
    if (m_state.BatchRemaining == 0) {
        m_cursor.PollState = psCheckLastWeighing;
        m_cursor.PollIndex = TerminalMap::ringRow(h);
        return;
    }
    m_state.Held.begin(W);
    m_cursor.PollState = psReadWeighing;
    m_state.BatchRecheck = false;
    // The slot before the oldest new weighing holds the weighing stored last; with the whole ring
    // new it is the newest slot, which holds no such thing.
    const bool wholeRing = m_state.BatchRemaining >= quint32(TerminalMap::RingSize);
    m_state.BatchFirstReply = !wholeRing;
    m_cursor.PollIndex =
        TerminalMap::ringRow(WrapRingIndex(h - int(m_state.BatchRemaining) + (wholeRing ? 1 : 0)));
    showBatchProgress();
}

void WeighingCollector::continueBatch(int h, quint32 W, bool recheckDue) {
    if (m_state.BatchRemaining == 0) {
        finishBatch();
        return;
    }
    m_state.BatchFirstReply = false;
    const std::optional<HeldWeighing> oldest = m_state.Held.oldest();
    if (recheckDue && oldest) {
        const std::optional<int> slot = slotOfWeighing(h, W, oldest->number);
        if (!slot) {
            dropBatch();
            m_cursor.PollState = psReadWeight;
            return;
        }
        m_state.BatchRecheck = true;
        m_cursor.PollState = psReadWeighing;
        m_cursor.PollIndex = TerminalMap::ringRow(*slot);
        return;
    }
    readNextNew(h, W);
}

void WeighingCollector::readNextNew(int h, quint32 W) {
    // Every weighing of the batch is held: they wait for the next counters read.
    if (quint32(m_state.Held.count()) >= m_state.BatchRemaining) {
        m_cursor.PollState = psReadCounters;
        return;
    }
    const quint32 next = m_state.StoredCounter + quint32(m_state.Held.count()) + 1;
    const std::optional<int> slot = slotOfWeighing(h, W, next);
    if (!slot) {
        dropBatch();
        m_cursor.PollState = psReadWeight;
        return;
    }
    m_cursor.PollState = psReadWeighing;
    m_cursor.PollIndex = TerminalMap::ringRow(*slot);
}

void WeighingCollector::finishBatch() {
    m_state.BatchTotal = 0;
    m_cursor.PollState = psReadComponent;
    // A component the terminal cannot mean names no row: read them all.
    if (!TerminalMap::isComponentRow(m_state.LastComponent))
        m_cursor.TotalsDirty = true;
    m_cursor.PollIndex = m_cursor.TotalsDirty ? 0 : m_state.LastComponent;
}

void WeighingCollector::dropBatch() {
    m_state.BatchRemaining = 0;
    m_state.BatchTotal = 0;
    m_state.BatchFirstReply = false;
    m_state.BatchRecheck = false;
    m_state.Held.clear();
}

void WeighingCollector::showBatchProgress() {
    m_view.setLinkStatusText(
        batchProgressText(m_state.BatchTotal - m_state.BatchRemaining, m_state.BatchTotal));
}

bool WeighingCollector::storeConfirmed(const HeldWeighings::Confirmation& confirmed) {
    // The slot read first holds the weighing stored last; its weight goes to the table's last row
    // only when that row is this very weighing (not after the counter went back, or when the last
    // row came from elsewhere).
    if (confirmed.lastStored && confirmed.lastStored->number != 0 &&
        m_sink.lastStoredId() == confirmed.lastStored->number)
        correctLastWeighing(confirmed.lastStored->record.Weight);
    for (const HeldWeighing& held : confirmed.weighings) {
        if (held.number <= m_state.StoredCounter)
            continue; // named as missed already
        // The weighings before it were rewritten before their slots were confirmed.
        if (held.number > m_state.StoredCounter + 1)
            nameUnread(held.number - 1);
        if (m_state.BatchRemaining == 0)
            break;
        if (!storeNextWeighing(held.record))
            return false;
        showBatchProgress();
    }
    return true;
}

void WeighingCollector::slotRead() {
    // The reply held the ring slot of row PollIndex; the next request reads the following slot.
    const int rowRead = m_cursor.PollIndex;
    m_cursor.PollIndex = nextRingRow(m_cursor.PollIndex);
    if (m_state.BatchRemaining == 0 || !m_terminal.image.validRingHead()) {
        dropBatch();
        m_cursor.PollState = psReadWeight;
        return;
    }
    // Held until the counters read after it shows that the slot was not rewritten meanwhile.
    const WeighingRecord record = m_terminal.image.weighing(rowRead - TerminalMap::RingFirstRow);
    if (m_state.BatchRecheck) {
        recheckRead(record);
        return;
    }
    if (m_state.BatchFirstReply) {
        m_state.BatchFirstReply = false;
        if (m_state.StoredCounter != 0)
            m_state.Held.holdLastStored(m_state.StoredCounter, record);
        return;
    }
    m_state.Held.hold(m_state.StoredCounter + quint32(m_state.Held.count()) + 1, record, m_clock());
    if (m_state.Held.readSinceCounters() >= HeldWeighings::ChunkSize ||
        quint32(m_state.Held.count()) >= m_state.BatchRemaining)
        m_cursor.PollState = psReadCounters;
}

void WeighingCollector::recheckRead(const WeighingRecord& record) {
    m_state.BatchRecheck = false;
    const std::optional<HeldWeighing> oldest = m_state.Held.oldest();
    if (oldest && !m_state.Held.recheck(record)) {
        // The terminal recorded a weighing into that slot while it was being checked: the one it
        // held is gone unread. The slots after it were confirmed before.
        nameUnread(oldest->number);
    }
    // The reads go on from the counters read last; the next counters read confirms the slot.
    const int h = m_terminal.image.RingHead();
    readNextNew(h, m_terminal.image.WeighingCounter());
}

bool WeighingCollector::storeNextWeighing(const WeighingRecord& record) {
    const quint32 id = m_state.StoredCounter + 1;
    const StoreResult stored = m_sink.StoreWeighing(record, id, m_terminal.image.WeighingCounter());
    if (!stored.ok()) {
        // Not counted: the batch ends, and the next counters read starts it again from this very
        // weighing, so it is stored exactly once when the table takes it.
        dropBatch();
        m_cursor.PollState = psReadWeight;
        reportStorageFailure(
            m_storeFailing,
            QStringLiteral("Database: weighing %1 not stored: %2").arg(id).arg(stored.error),
            notStoredText(id, stored.message), notStoredStatusText(id));
        return false;
    }
    if (m_storeFailing) {
        m_storeFailing = false;
        m_log.WriteLog(LogStorageResumed.toString());
    }
    m_counterFailing = false; // the counter went into the table with the row
    --m_state.BatchRemaining;
    m_state.StoredCounter = id;
    m_settings.writeStoredCounter(m_state.StoredCounter);
    m_view.setLastWeighingText(LastWeighingText(record));
    emit weighingStored(record.Weight, m_state.BatchTotal);
    if (!m_cursor.TotalsDirty && record.Component != m_state.LastComponent)
        m_cursor.TotalsDirty = true;
    m_state.LastComponent = record.Component;
    // The weighing is seen: a later change of the newest slot's weight is measured against it
    // (else a change back to the weight seen before the batch would go unnoticed).
    if (!std::isnan(record.Weight))
        m_state.LastSeenWeight = record.Weight;
    return true;
}

void WeighingCollector::newestChecked() {
    const std::optional<int> head = m_terminal.image.validRingHead();
    const WeighingRecord newest = head ? m_terminal.image.weighing(*head) : WeighingRecord{};
    if (!head || !weightChanged(newest.Weight, m_state.LastSeenWeight)) {
        m_cursor.PollState = psReadWeight;
        return;
    }
    m_state.LastSeenWeight = newest.Weight;
    m_view.setLastWeighingText(LastWeighingText(newest));
    m_cursor.PollState = psReadComponent;
    if (TerminalMap::isComponentRow(newest.Component)) {
        m_cursor.PollIndex = newest.Component;
    } else {
        m_cursor.TotalsDirty = true;
        m_cursor.PollIndex = 0;
    }
    // The slot holds weighing number W; only that weighing's own row may take its weight.
    const quint32 W = m_terminal.image.WeighingCounter();
    if (W == m_state.StoredCounter && m_state.StoredCounter != 0 &&
        m_sink.lastStoredId() == m_state.StoredCounter)
        correctLastWeighing(newest.Weight);
}

void WeighingCollector::correctLastWeighing(float weight) {
    const StoreResult corrected = m_sink.CorrectLastWeighing(weight);
    if (corrected.ok()) {
        m_correctFailing = false;
        return;
    }
    reportStorageFailure(
        m_correctFailing,
        QStringLiteral("Database: last weighing not corrected: %1").arg(corrected.error),
        notCorrectedText(corrected.message), NotCorrectedStatusText.toString());
}

void WeighingCollector::recordStoredCounter() {
    const StoreResult recorded = m_sink.refreshRecordCount(m_state.StoredCounter);
    if (recorded.ok()) {
        m_counterFailing = false;
        return;
    }
    reportStorageFailure(m_counterFailing,
                         QStringLiteral("Database: number of the last weighing stored (%1) not "
                                        "recorded: %2")
                             .arg(m_state.StoredCounter)
                             .arg(recorded.error),
                         counterNotRecordedText(m_state.StoredCounter, recorded.message),
                         CounterNotRecordedStatusText.toString());
}

void WeighingCollector::reportStorageFailure(bool& failing, const QString& text,
                                             const QString& operatorText,
                                             const QString& statusText) {
    // Told when the failure begins, as the log is: the poll cycle stores at every weighing.
    if (failing)
        return;
    failing = true;
    qCWarning(lcLink) << text;
    m_log.WriteLog(text);
    emit storageFailed(text, operatorText, statusText);
}
