#pragma once

#include "storage/tableresult.h"
#include "weighings/auditentry.h"
#include "weighings/sealkey.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>

class WeighingsConnection;

// The audit trail and the seals of a weighings table, on the table's own connection: every write
// of the table (WeighingsWriter) records itself here inside its own transaction, and the program
// records what it does beside the table (settings, commands, start and stop) through record().
//
// Who acts: the automatic actor is what the program does by itself (the collector: "служба"; the
// window that collects itself: its user), with origin "терминал" for what the terminal brought;
// the current actor is the person whose request is being carried out (ActorScope), the automatic
// one otherwise.
//
// The key: when it is not ready the records and seals are written without a seal, collection goes
// on, and the trail says so once per start (AuditAction::SealKey).
class AuditTrail {
public:
    using Clock = std::function<QDateTime()>;

    explicit AuditTrail(WeighingsConnection& connection, Clock now = {});

    // Before the table is opened for writing: what the program does by itself.
    void setAutomaticActor(const AuditActor& actor) { m_automatic = actor; }
    AuditActor automaticActor() const { return m_automatic; }
    // The actor for what the terminal brought (weighings stored and corrected, counters).
    AuditActor terminalActor() const;
    AuditActor currentActor() const { return m_current.value_or(m_automatic); }

    // Sets the current actor for its lifetime.
    class ActorScope {
    public:
        ActorScope(AuditTrail& trail, const AuditActor& actor);
        ~ActorScope();
        ActorScope(const ActorScope&) = delete;
        ActorScope& operator=(const ActorScope&) = delete;

    private:
        AuditTrail& m_trail;
        std::optional<AuditActor> m_before;
    };

    // Where the key and the anchor are; by default SealKey::pathForTable() and its anchor.
    void setKeyFiles(const QString& keyFile, const QString& anchorFile);
    QString keyFile() const { return m_keyFile; }
    QString anchorFile() const { return m_anchorFile; }
    const SealKey& key() const { return m_key; }

    // Called by WeighingsFile::Open() on a writable table, in the transaction that opens it: makes
    // the trail's tables where missing; loads the key, or makes one for a table that has no seals
    // yet; seals every row of a table of an earlier version (AuditAction::TableSealed); records a
    // key that is missing or not this table's. SQLite's reason on failure, else empty.
    QString prepare();
    bool isPrepared() const { return m_prepared; }
    void forget() { m_prepared = false; }

    // Runs `body` in one write transaction of the table with the trail: the head is read first and
    // written back (sealed) after `body`, so whatever `body` changes, records and seals commits
    // together or not at all. SQLite's reason on failure, else empty.
    QString inWriteTransaction(const std::function<QString()>& body);

    // Inside inWriteTransaction(): a record by `actor`. The entry's
    // link, when the caller sealed a row, comes from sealRow().
    QString append(const AuditEntry& entry, const AuditActor& actor);
    // Inside inWriteTransaction(): seals row `rowid` holding `columns` (the five columns
    // of weights_data as bound) under the next link, replacing its seal; gives the link.
    QString sealRow(qint64 rowid, const QVariantList& columns, qint64& link);
    // Inside inWriteTransaction(): the seal row of `rowid` goes, and its link with it
    // (which the record of the change retires); the link, when the row had one.
    QString unsealRow(qint64 rowid, std::optional<qint64>& link);

    // A record in a transaction of its own: what the program does beside the table. The
    // operator's text of a failure comes with it (a record that cannot be written refuses the
    // change it would record).
    TableStatus record(const AuditEntry& entry);
    TableStatus record(const AuditEntry& entry, const AuditActor& actor);

    // The head as the last write left it: last seq, its seal, last link.
    struct Head {
        qint64 seq = 0;
        QByteArray seal;
        qint64 link = 0;
    };
    TableResult<Head> readHead();
    // Writes the head to the anchor file outside the table (at start, at stop, and at most once a
    // minute while it moves: writeAnchorIfDue()). Empty, or why not (English).
    QString writeAnchor();
    QString writeAnchorIfDue(qint64 monotonicMs);

    // The identity of the program that last started on this table (program.start), kept in
    // kdm_state; empty when none yet.
    TableResult<QString> lastSoftware();
    QString setLastSoftwareInTransaction(const QString& text);

private:
    // Within inWriteTransaction(): the head read from kdm_state, moved by each record and link,
    // and written back (sealed) at its end.
    QString loadHead();
    QString storeHead();
    // Makes what of the trail's tables and indexes is missing; `made`: the trail itself was;
    // `filterIndexesMade`: the filters' indexes were added to a trail that was there.
    QString ensureSchema(bool& made, bool& filterIndexesMade);
    QString sealExistingRows(qint64& count);

    WeighingsConnection& m_connection;
    Clock m_now;
    AuditActor m_automatic;
    std::optional<AuditActor> m_current;
    QString m_keyFile;
    QString m_anchorFile;
    SealKey m_key;
    bool m_prepared = false;
    // The head inside the current transaction.
    std::optional<Head> m_head;
    QString m_anchorWritten; // the head last written to the anchor
    qint64 m_anchorWrittenAtMs = -1;
};
