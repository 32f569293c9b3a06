#pragma once

#include "link/terminalimage.h"

#include <QtGlobal>

#include <optional>
#include <utility>
#include <vector>

// A ring slot as read, with the number of the weighing it was read for.
struct HeldWeighing {
    quint32 number = 0;
    WeighingRecord record;
};

// The ring slots of a batch, read but not stored yet. The terminal rewrites the slot of weighing k
// with weighing k + 40, and it goes on weighing between two requests: a slot read is taken for its
// weighing only when the counter read after it shows that the slot cannot have been rewritten
// yet. Until that counters reply the records are held here; then they are confirmed or dropped.
class HeldWeighings {
public:
    // Slots read between two counters reads of a batch.
    static constexpr int ChunkSize = 8;
    // The most weighings a batch reads from a full ring: its oldest slot is the one the terminal
    // writes next.
    static constexpr quint32 MostReadable = TerminalMap::RingSize - 1;

    // The newest weighing whose slot may already hold a newer one when the terminal's counter
    // shows `counter`; 0 when there is none. Weighing k + 40 rewrites the slot of k, and a
    // terminal may write the slot before it advances its counter: so with the counter at W, every
    // weighing up to W - 39 may be gone.
    static quint32 lastGone(quint32 counter);
    // Whether the slot of weighing `number`, read before the terminal's counter showed
    // `counterAfter`, still held that weighing when it was read.
    static bool stillInRing(quint32 number, quint32 counterAfter) {
        return number > lastGone(counterAfter);
    }

    // Starts a batch whose weighing numbers were taken from the counter `counter`; nothing held.
    void begin(quint32 counter);
    // The slot read first: it holds the weighing stored last, whose weight may be corrected.
    void holdLastStored(quint32 number, const WeighingRecord& record);
    // The slot of the batch's next weighing, oldest first.
    void hold(quint32 number, const WeighingRecord& record);
    // New weighings held (the slot read first does not count).
    int count() const { return int(m_weighings.size()); }

    struct Confirmation {
        // The terminal's counter is below the numbers the batch was read with: its memory was
        // cleared, and nothing held is its weighing any more.
        bool counterWentBack = false;
        // The weighings held and dropped for that reason, first..last.
        std::optional<std::pair<quint32, quint32>> dropped;
        // The slot read first, when it still held the weighing stored last.
        std::optional<HeldWeighing> lastStored;
        // The weighings whose slots still held them, oldest first; those held before them are
        // not among them (their slots may have been rewritten).
        std::vector<HeldWeighing> weighings;
    };
    // What the counter read after the held slots confirms. Everything held is let go.
    Confirmation confirm(quint32 counterAfter);
    // Lets everything held go, unconfirmed.
    void clear();

private:
    quint32 m_counter = 0; // the latest counter the held numbers agree with
    std::optional<HeldWeighing> m_lastStored;
    std::vector<HeldWeighing> m_weighings;
};
