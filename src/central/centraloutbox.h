#pragma once

#include "weighings/auditentry.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>

// One change of the weighings table waiting to go to the central database, in the order it was
// made. Kind: 'I' a new row, 'U' a row changed (the correction of the last weighing's weight),
// 'D' a row deleted. rowId is the row's rowid in the local table; a deleted row's values are
// absent.
struct OutboxEntry {
    qint64 seq = 0;
    char kind = 'I';
    qint64 rowId = 0;
    QString DateTime;
    std::optional<double> Weight;
    qint64 Component = 0;
    qint64 ID = 0;
    QString CompDateTime;
    QString changedAt; // UTC, "yyyy-MM-dd HH:mm:ss.SSS+00"
};

// The outbox in the weighings table's own file: the table kdm_outbox filled by triggers on
// weights_data, so every change lands in it in the same SQLite transaction as the change itself,
// whoever makes it. seq counts up and is never used again (AUTOINCREMENT), so the central side can
// tell by the last seq it applied what it has. The file also keeps the station's key, a random
// text made once with the outbox, which tells this table from another one under the same station
// name.
//
// Nothing of it exists until forwarding is first switched on: a table without a central server
// stores its weighings as before. When the outbox is made, every row already in the table goes
// into it once, in rowid order, as the backlog.
//
// Works on a connection of its own (any thread, one object per thread). Every call that fails
// gives SQLite's reason in English.
class CentralOutbox {
public:
    explicit CentralOutbox(QString tableFile);
    ~CentralOutbox();
    CentralOutbox(const CentralOutbox&) = delete;
    CentralOutbox& operator=(const CentralOutbox&) = delete;

    // Opens the table file (it must hold weights_data). Empty text on success.
    QString open();
    void close();

    // Whether the outbox and its triggers are in the file (read at open() and by install()).
    bool isInstalled() const { return m_installed; }
    // Makes the outbox, its triggers and the station key and puts the rows already stored in as
    // the backlog, all in one transaction; nothing when they are there already.
    QString install();

    QString stationKey() const { return m_stationKey; }

    struct Count {
        qint64 waiting = 0;
        qint64 lastSeq = 0; // the highest seq ever given out
        QString error;
    };
    Count count();

    struct Chunk {
        QList<OutboxEntry> entries;
        QString error;
    };
    // Up to `limit` entries after `afterSeq`, in seq order.
    Chunk read(qint64 afterSeq, int limit);

    // Removes every entry up to and including `seq` (they are committed centrally), and none
    // that another reader of the outbox (readerPosition()) has not yet taken.
    QString trimThrough(qint64 seq);

    // The audit trail of the same file (kdm_audit), which is never pruned and numbers its records
    // one after another, and so is an outbox of its own: up to `limit` records after seq
    // `afterSeq`, in seq order; none from a table that has no trail yet.
    struct TrailChunk {
        QList<AuditRecord> records;
        QString error;
    };
    TrailChunk readTrail(qint64 afterSeq, int limit);
    struct TrailEnd {
        qint64 lastSeq = 0; // 0: no trail, or none yet
        QString error;
    };
    TrailEnd trailEnd();

    // Other readers of the same outbox (the MQTT publisher): each keeps the seq up to which it
    // has taken every entry in the file, so that a kill or a restart resumes after it and no
    // trim removes what it has not taken. A reader seen for the first time starts at the front
    // of what the outbox holds then.
    struct Position {
        qint64 seq = 0;
        QString error;
    };
    Position readerPosition(const QString& reader);
    QString setReaderPosition(const QString& reader, qint64 seq);
    // The reader takes nothing more (switched off): trims no longer wait for it.
    QString forgetReader(const QString& reader);

    // The weighings table as it stands, for a central side that lost changes already trimmed
    // here: between beginSnapshot() and endSnapshot() every read sees the file as it was at the
    // start (the program goes on storing meanwhile), and the table then holds every change up to
    // the outbox's last seq of that moment, which beginSnapshot() gives.
    struct Snapshot {
        qint64 lastSeq = 0;
        QString error;
    };
    Snapshot beginSnapshot();
    // Up to `limit` rows of weights_data after rowid `afterRowId`, in rowid order, as new-row
    // entries of seq `seq`.
    Chunk readTable(qint64 afterRowId, int limit, qint64 seq);
    void endSnapshot();

private:
    QString exec(const QString& sql, const QVariantList& values = {});
    QString readInstalled();

    QString m_file;
    QString m_connectionName;
    bool m_installed = false;
    QString m_stationKey;
};
