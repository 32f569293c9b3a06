#pragma once

// What the tests of the poll cycle and its parts share: the transition tables' rows and how one
// runs, the baseline every row starts from, the requests a batch reads, and a terminal that goes
// on weighing while its ring is read. Every handler is called directly with a fake port, fake
// timers and a fake terminal whose replies carry correct CRCs; nothing waits on a timer.
#include "link/replytexts.h"
#include "support/pollcycle_fakes.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <utility>
#include <vector>

using enum PollState;

using Reply = PollHarness::Reply;

// One row of the transition table: the state to start from, the requests the cycle must send
// (one exchange each, answered as `replies` says, else normally), where it must end up, and what
// else must have happened. Everything starts from baseline().
struct Transition {
    std::function<void(PollCycleState&)> from = {}; // changes to the cycle's baseline state
    std::function<void(PollHarness&)> setup = {};   // the terminal, sink, view before the run
    QStringList requests;
    std::vector<Reply> replies = {};
    PollState state = psIdle;
    qint32 index = -1; // PollIndex afterwards; -1 leaves it unchecked
    std::function<void(PollHarness&)> verify = {};
    // Called before exchange i (0-based): the terminal changes while the cycle runs.
    std::function<void(PollHarness&, int i)> before = {};
};

inline constexpr int BaseHead = 7;
inline constexpr quint32 BaseCounter = 100;

inline float slotWeight(int slot) {
    return 10.0f + 0.25f * float(slot);
}

inline FakeTerminal::Date slotDate(int slot) {
    return {14, 9, 10, 10, 20, quint8(slot)};
}

// Collecting, link up, 100 weighings stored and the terminal at 100 with its newest in slot 7.
inline void baseline(PollHarness& h) {
    h.change([](PollCycleState& s) {
        s.Polling = true;
        s.PollState = psReadWeight;
        s.LinkState = LinkState::Exchanging;
        s.StoredCounter = BaseCounter;
        // The counters as last read, for the steps that follow a counters read.
        s.Terminal.image.setWord(TerminalMap::CountersRow, 0, BaseHead);
        s.Terminal.image.setWord(TerminalMap::CountersRow, 1, quint16(BaseCounter));
        s.LastSeenWeight = slotWeight(BaseHead);
    });
    h.sink.lastId = BaseCounter;
    h.terminal.setWeight(12.5f);
    for (int slot = 0; slot < TerminalMap::RingSize; ++slot)
        h.terminal.setWeighing(slot, slotWeight(slot), 0, slotDate(slot));
    for (int i = 0; i < TerminalMap::ComponentCount; ++i)
        h.terminal.setComponent(i, 100.0f * float(i + 1) + 0.5f, qint16(i * 3),
                                {5, 9, 10, quint8(i), 3, 9});
    h.terminal.setCounters(BaseHead, BaseCounter);
    h.terminal.coils = 0xA5;
    h.terminal.inputs = 0x3C;
}

inline QStringList repeated(const QString& request, int times) {
    QStringList list;
    for (int i = 0; i < times; ++i)
        list.append(request);
    return list;
}

// The batch reads of a quiet terminal: the first read (none when the whole ring is new: its slot
// would be the newest), then the N new weighings in rising slot order, with the counters read
// again after every chunk of slots to confirm them. The oldest slot of a whole ring, the one the
// terminal writes next, is read a second time after the first chunk's counters (two seconds after
// its first read at 250 ms a request).
inline QStringList batchRequests(int h, int N) {
    const bool wholeRing = N >= TerminalMap::RingSize;
    QStringList list;
    if (!wholeRing)
        list.append(slotRequest(WrapRingIndex(h - N)));
    for (int k = 1; k <= N; ++k) {
        list.append(slotRequest(WrapRingIndex(h - N + k)));
        if (k % HeldWeighings::ChunkSize == 0 || k == N)
            list.append(countersRequest());
        if (wholeRing && k == HeldWeighings::ChunkSize)
            list.append(slotRequest(WrapRingIndex(h - N + 1)));
    }
    return list;
}

inline std::vector<quint32> range(quint32 first, quint32 last) {
    std::vector<quint32> v;
    for (quint32 i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

inline std::vector<int> rowRange(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

// A terminal that goes on weighing while the cycle reads its ring, and what each number was.
// Weighing m lies in slot (m - 1) mod 40, as on a terminal that started from 0.
struct WeighingTerminal {
    struct Weighing {
        float weight = 0;
        qint16 component = 0;
    };

    WeighingTerminal(FakeTerminal& terminal, quint32 newest)
        : m_terminal(terminal) {
        const quint32 oldest = newest > 39 ? newest - 39 : 1;
        for (quint32 m = oldest; m <= newest; ++m)
            writeSlot(m);
        setCounter(newest);
    }
    static int slotOf(quint32 m) { return int((m - 1) % quint32(TerminalMap::RingSize)); }
    static Weighing weighingOf(quint32 m) { return {1000.0f + 0.5f * float(m), qint16(m % 16)}; }

    // Records `n` weighings, each slot first and the counters after it.
    void record(int n = 1) {
        for (int i = 0; i < n; ++i) {
            writeSlot(counter + 1);
            setCounter(counter + 1);
        }
    }
    // The next weighing's slot is written; the counters do not show it yet.
    void writeNextSlotOnly() { writeSlot(counter + 1); }
    // The counters catch up with a slot written before them.
    void advanceCounterOnly() { setCounter(counter + 1); }
    // The terminal's memory is cleared: its counter starts again from `to`; the ring stays.
    void resetCounter(quint32 to) {
        counter = to;
        m_terminal.setCounters(qint16(m_head), counter);
    }

    quint32 counter = 0;

private:
    void writeSlot(quint32 m) {
        const Weighing w = weighingOf(m);
        m_terminal.setWeighing(slotOf(m), w.weight, w.component,
                               {14, 9, 10, 10, quint8(m / 60 % 60), quint8(m % 60)});
    }
    void setCounter(quint32 W) {
        counter = W;
        m_head = slotOf(W);
        m_terminal.setCounters(qint16(m_head), counter);
    }

    FakeTerminal& m_terminal;
    int m_head = 0;
};

// What the terminal does before exchange `i`.
using RingActivity = std::function<void(WeighingTerminal&, int i)>;

// Weighings named: the ranges of the missed-weighings signal and of the log lines that name
// weighings not read before a first start or dropped after the counter went back.
inline std::set<quint32> namedNumbers(const PollHarness& h) {
    std::set<quint32> named;
    for (const auto& [first, last] : h.view.missed)
        for (quint32 m = first; m <= last; ++m)
            named.insert(m);
    static const QRegularExpression firstStart(
        QStringLiteral("weighings (\\d+)\\.\\.(\\d+) were recorded"));
    static const QRegularExpression dropped(
        QStringLiteral("weighings (\\d+)\\.\\.(\\d+) \\(\\d+\\) were read but not stored"));
    for (const QString& line : h.log.lines) {
        if (const QRegularExpressionMatch m = firstStart.match(line); m.hasMatch())
            for (quint32 n = m.captured(1).toUInt(); n <= m.captured(2).toUInt(); ++n)
                named.insert(n);
        if (const QRegularExpressionMatch m = dropped.match(line); m.hasMatch())
            for (quint32 n = m.captured(1).toUInt(); n <= m.captured(2).toUInt(); ++n)
                named.insert(n);
    }
    return named;
}

// The first weighings named as missed, and the first stored; zero when there are none.
inline std::pair<quint32, quint32> firstMissed(const PollHarness& h) {
    return h.view.missed.empty() ? std::pair<quint32, quint32>{} : h.view.missed.front();
}
inline quint32 firstStored(const PollHarness& h) {
    return h.sink.stored.empty() ? 0 : h.sink.stored.front().id;
}

// Runs one row of a transition table: from baseline(), the row's changes, one exchange per
// request, then the row's checks.
inline void runTransition(const Transition& t) {
    PollHarness h;
    baseline(h);
    if (t.from)
        h.change(t.from);
    if (t.setup)
        t.setup(h);
    for (int i = 0; i < t.requests.size(); ++i) {
        if (t.before)
            t.before(h, i);
        h.exchange(size_t(i) < t.replies.size() ? t.replies[size_t(i)] : Reply::Answer);
    }

    QCOMPARE(h.requests, t.requests);
    QCOMPARE(h.cycle.state().PollState, t.state);
    if (t.index >= 0)
        QCOMPARE(h.cycle.state().PollIndex, t.index);
    if (t.verify)
        t.verify(h);
}

Q_DECLARE_METATYPE(Transition)
Q_DECLARE_METATYPE(PollState)
using CycleAction = std::function<void(PollCycle&)>;
Q_DECLARE_METATYPE(CycleAction)
using HarnessAction = std::function<void(PollHarness&)>;
Q_DECLARE_METATYPE(HarnessAction)
Q_DECLARE_METATYPE(RingActivity)
