#pragma once

#include "link/heldweighings.h"
#include "link/pollstate.h"
#include "link/terminalimage.h"

#include <QObject>
#include <QString>

#include <functional>

class PollEventLog;
class PollSettingsWriter;
class PollView;
class WeighingsSink;

// What the weighing collector keeps between two replies. The fields carry the names the terminal's
// documentation and the rest of the program use.
struct WeighingCollectorState {
    quint32 StoredCounter = 0;  // number of the last weighing stored ([ID] ID_old)
    quint32 BatchTotal = 0;     // weighings of the batch
    quint32 BatchRemaining = 0; // weighings of the batch neither stored nor named as missed
    bool BatchFirstReply = false;
    bool BatchRecheck = false;   // the slot being read is the oldest held one's, read again
    HeldWeighings Held;          // ring slots of the batch read and not stored yet
    qint32 LastComponent = 0;    // Component of the last weighing stored
    float LastSeenWeight = 0.0f; // Weight of the newest weighing as last stored or checked
};

// Everything the weighing collector works with. `cursor` is the poll cycle's: the collector moves
// it through a batch. `terminal` holds what the replies brought (counters, the slot just read).
struct WeighingCollectorLinks {
    WeighingCollectorState& state;
    PollCursor& cursor;
    const TerminalData& terminal;
    WeighingsSink& sink;
    PollSettingsWriter& settings;
    PollEventLog& log;
    PollView& view;
    // Milliseconds of a clock that only runs forward: when a slot was read (see HeldWeighings).
    std::function<qint64()> clock = {};
};

// Collects the terminal's weighings into the weighings table. A counters reply shows how many new
// weighings the ring holds; they are read in batches, a chunk of slots at a time, and each slot is
// held until the counters read after it show that the terminal cannot have rewritten it meanwhile
// (see HeldWeighings); then it is stored, once. Weighings that left the ring unread are named, a
// counter that went back starts the numbers afresh, the newest weighing is checked for a changed
// weight (the table's last row corrected with it), and a table that refuses a row, a correction or
// the number of the last weighing stored is told once per episode while the collector goes on
// retrying. The scheduler hands it the replies of the steps it owns (counters, ring slots, the
// newest slot's check); it never sends or waits itself.
class WeighingCollector : public QObject {
    Q_OBJECT
public:
    explicit WeighingCollector(WeighingCollectorLinks links, QObject* parent = nullptr);

    // A batch is being read: its weighings are neither all stored nor named as missed yet.
    bool batchGoingOn() const { return m_state.BatchRemaining != 0; }
    // The reply to a counters read. It starts a batch, or goes on with the one being read: it
    // confirms the slots held since the last one, the confirmed are stored and the next slots
    // read, until the weighings the batch began with are stored or named as missed.
    void countersRead();
    // The reply to a ring slot read of the batch: held until the next counters read.
    void slotRead();
    // The reply to the read of the newest slot, with no new weighing: its weight is checked.
    void newestChecked();
    // The batch ends without storing what it holds; its weighings are read again by the next.
    void dropBatch();

    // Time passed unobserved (the link was down or the port gone): the terminal may have moved its
    // ring on, so slots chosen from the counters read before may hold newer weighings. Until the
    // next counters reply, no ring reply is used.
    void countersOutdated() { m_countersStale = true; }

    // The clock the held slots are timed by (see WeighingCollectorLinks::clock).
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    bool countersStale() const { return m_countersStale; }

signals:
    // See the signals of PollCycle, which passes these on.
    void storageFailed(const QString& text, const QString& operatorText, const QString& statusText);
    void weighingsMissed(quint32 first, quint32 last);
    void counterWentBack(quint32 from, quint32 to);
    void weighingStored(float weight, quint32 batchSize);

private:
    void startBatch(int h, quint32 W);
    // The next read of the batch: the oldest held slot again when its check is due, else the
    // slot of the next weighing not held yet, else the counters (the held ones wait for them).
    void continueBatch(int h, quint32 W, bool recheckDue);
    void readNextNew(int h, quint32 W);
    void finishBatch();
    // Names the weighings up to the newest whose slot the counter W shows as rewritten.
    void skipWeighingsGone(quint32 W);
    // Names weighings StoredCounter + 1..`last`, which can never be read, and moves StoredCounter
    // past them; the table and the configuration file keep the new counter at once, so that a
    // restart does not name them again.
    void nameUnread(quint32 last);
    // Corrects and stores what the counters reply confirmed; false when a store failed.
    bool storeConfirmed(const HeldWeighings::Confirmation& confirmed);
    // The reply to the second read of the oldest held slot.
    void recheckRead(const WeighingRecord& record);
    bool storeNextWeighing(const WeighingRecord& record);
    void correctLastWeighing(float weight);
    // The table records StoredCounter without a row (the terminal's counter went back).
    void recordStoredCounter();
    // Logs `text` and tells the operator unless this kind of failure was reported already
    // (`failing`).
    void reportStorageFailure(bool& failing, const QString& text, const QString& operatorText,
                              const QString& statusText);
    void showBatchProgress();

    WeighingCollectorState& m_state;
    PollCursor& m_cursor;
    const TerminalData& m_terminal;
    WeighingsSink& m_sink;
    PollSettingsWriter& m_settings;
    PollEventLog& m_log;
    PollView& m_view;
    std::function<qint64()> m_clock;
    // Storing (correcting) failed and the operator was told; cleared by the next success.
    bool m_storeFailing = false;
    bool m_correctFailing = false;
    // The table could not record a lowered StoredCounter; tried again at every counters reply
    // until it does, or until a stored weighing records the counter with its row.
    bool m_counterFailing = false;
    // See countersOutdated; cleared by the next counters reply.
    bool m_countersStale = false;
    // A first start (nothing stored, StoredCounter 0) found the terminal's counter here at the
    // first counters read: the weighings up to it were recorded before this table, and are only
    // logged when not read.
    quint32 m_recordedBeforeFirstStart = 0;
    bool m_countersSeen = false;
};
