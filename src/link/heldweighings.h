#pragma once

#include "link/terminalimage.h"

#include <QtGlobal>

#include <optional>
#include <utility>
#include <vector>

// A ring slot as read, with the number of the weighing it was read for and when.
struct HeldWeighing {
    quint32 number = 0;
    WeighingRecord record;
    qint64 readAtMs = 0;
};

// The ring slots of a batch, read but not stored yet. The terminal rewrites the slot of weighing k
// with weighing k + 40, and it goes on weighing between two requests: a slot read is taken for its
// weighing only when a counters read after it shows that the slot cannot have been rewritten yet.
// Until then the records are held here, in the order of their numbers, and stored oldest first.
//
// A terminal records a weighing in one pass of its program: the slot first, then the counters. So
// with the counters at W, the slot of W - 39 (the one written next) may already hold W + 1 while
// the counters still show W; a counters read alone confirms only the slots of W - 38 and newer.
// The slot of W - 39 is confirmed in three steps instead: a counters read at least SettleMs after
// the slot was read still shows W (so the terminal had not begun writing it then), the slot read
// again holds the same, and the counters read after that still show W. On an idle terminal all
// 40 weighings of its ring are stored; only a weighing recorded during the reads costs the slot it
// rewrites, and that weighing is named.
class HeldWeighings {
public:
    // Slots read between two counters reads of a batch.
    static constexpr int ChunkSize = 8;
    // Far longer than a terminal takes from writing a slot to advancing its counter (one pass of
    // its program, milliseconds), yet shorter than the chunk before the next counters read at
    // the default 250 ms a request: a quiet ring costs one extra request, the slot's second read.
    static constexpr qint64 SettleMs = 1000;

    // The newest weighing whose slot has been rewritten for certain when the terminal's counter
    // shows `counter` (weighing k + 40 rewrote the slot of k); 0 when there is none.
    static quint32 lastGone(quint32 counter);
    // The weighing in the slot the terminal writes next, W - 39; 0 while the ring is not full.
    static quint32 writtenNext(quint32 counter);
    // Whether the slot of weighing `number`, read before the terminal's counter showed
    // `counterAfter`, still held that weighing when it was read, by the counter alone.
    static bool stillInRing(quint32 number, quint32 counterAfter) {
        return number > lastGone(counterAfter) && number != writtenNext(counterAfter);
    }

    // Starts a batch whose weighing numbers were taken from the counter `counter`; nothing held.
    void begin(quint32 counter);
    // The slot read first: it holds the weighing stored last, whose weight may be corrected.
    void holdLastStored(quint32 number, const WeighingRecord& record);
    // The slot of the batch's next weighing, oldest first, read at `readAtMs`.
    void hold(quint32 number, const WeighingRecord& record, qint64 readAtMs);
    // Weighings held (the slot read first does not count), and those read since the last
    // counters read.
    int count() const { return int(m_weighings.size()); }
    int readSinceCounters() const { return m_readSinceCounters; }
    // The oldest weighing held, whose slot is read again when its check is due (see confirm()).
    std::optional<HeldWeighing> oldest() const;

    struct Confirmation {
        // The terminal's counter is below the numbers the batch was read with: its memory was
        // cleared, and nothing held is its weighing any more.
        bool counterWentBack = false;
        // The weighings held and dropped for that reason, first..last.
        std::optional<std::pair<quint32, quint32>> dropped;
        // The slot read first, when it still held the weighing stored last.
        std::optional<HeldWeighing> lastStored;
        // The weighings confirmed, oldest first, to store now; they are let go. A number missing
        // between them was rewritten before its slot was confirmed: it cannot be read any more.
        // The weighings behind one still being checked stay held.
        std::vector<HeldWeighing> weighings;
        // The oldest weighing held lies in the slot written next and a counters read has come
        // SettleMs after its read: read its slot again now, and give the record to recheck().
        bool recheckDue = false;
    };
    // What the counter read at `nowMs`, after the held slots, confirms.
    Confirmation confirm(quint32 counterAfter, qint64 nowMs);
    // The slot of oldest() read again: true when it held the same, so that the next counters read
    // may confirm it; false when it did not (a weighing was recorded meanwhile): the oldest is let
    // go, and its weighing cannot be read any more.
    bool recheck(const WeighingRecord& record);
    // Lets everything held go, unconfirmed.
    void clear();

private:
    enum class Check {
        Read,      // not confirmed yet
        Settled,   // in the slot written next, and the counters read SettleMs later showed it there
        Rechecked, // so, and its slot read again held the same
        Confirmed,
    };
    struct Entry {
        HeldWeighing weighing;
        Check check = Check::Read;
    };

    quint32 m_counter = 0; // the latest counter the held numbers agree with
    std::optional<HeldWeighing> m_lastStored;
    std::vector<Entry> m_weighings;
    int m_readSinceCounters = 0;
};
