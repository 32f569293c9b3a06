/*
 * Keeps a chained audit trail and row seals inside the weighings table's own SQLite file.
 * prepare() runs on a writable open. It creates missing tables and indexes, loads or creates the
 * seal key, builds the head row in kdm_audit_head when absent, seals rows already present, and
 * appends its own start-up records. Afterwards, writes go through inWriteTransaction(). It loads
 * the head into m_head, lets the body call append(), sealRow() and unsealRow() to advance seq and
 * link, then seals and stores the head. m_head exists only inside such a transaction, and those
 * three calls refuse without it. writeAnchor() copies the committed head to a sealed file outside
 * the table.
 */
#include "weighings/audittrail.h"

#include "platform/privatefile.h"
#include "weighings/recordseals.h"
#include "weighings/weighingsconnection.h"
#include "weighings/weighingsschema.h"

#include <QDir>
#include <QSqlQuery>
#include <QVariant>

using namespace WeighingsSchema;

namespace {

// How often, at most, the anchor outside the table follows the head while it moves.
constexpr qint64 AnchorIntervalMs = 60 * 1000;

// SQLite keeps a null text bound to it as NULL; the trail's text columns are never NULL, so an
// absent text is written (and sealed) as an empty one.
QString stored(const QString& text) {
    return text.isNull() ? QString(QLatin1String("")) : text;
}

// An empty seal, written when the key is not ready, is bound as a typed null QByteArray, so the
// column holds NULL. The "seal IS NOT NULL" lookups of the head rely on this.
QVariant nullableBlob(const QByteArray& bytes) {
    return bytes.isEmpty() ? QVariant(QMetaType::fromType<QByteArray>()) : QVariant(bytes);
}

} // namespace

// An empty Clock falls back to QDateTime::currentDateTime, so m_now is always callable. The
// automatic actor starts as the service account with origin "служба".
AuditTrail::AuditTrail(WeighingsConnection& connection, Clock now)
    : m_connection(connection)
    , m_now(now ? std::move(now) : Clock(&QDateTime::currentDateTime))
    , m_automatic{ServiceAccount, AuditRole::Service, QStringLiteral("служба")} {}

AuditActor AuditTrail::terminalActor() const {
    return {m_automatic.account, m_automatic.role, QStringLiteral("терминал")};
}

// The previous current actor is saved, possibly none, and restored by the destructor, so scopes
// nest. When an inner scope ends, the outer actor is back in place.
AuditTrail::ActorScope::ActorScope(AuditTrail& trail, const AuditActor& actor)
    : m_trail(trail)
    , m_before(trail.m_current) {
    trail.m_current = actor;
}

AuditTrail::ActorScope::~ActorScope() {
    m_trail.m_current = m_before;
}

void AuditTrail::setKeyFiles(const QString& keyFile, const QString& anchorFile) {
    m_keyFile = keyFile;
    m_anchorFile = anchorFile;
}

QString AuditTrail::ensureSchema(bool& made, bool& filterIndexesMade) {
    bool present = false;
    int filterIndexes = 0;
    // One pass over sqlite_master counts both the trail table and the two filter indexes, so a
    // trail missing either index is found here.
    QString reason = m_connection.execute(
        QStringLiteral("SELECT count(*) FILTER (WHERE type = 'table' AND name = ?), "
                       "count(*) FILTER (WHERE type = 'index' AND name IN "
                       "('kdm_audit_account', 'kdm_audit_action')) FROM sqlite_master"),
        {AuditTableName}, [&](QSqlQuery& query) {
            if (query.next()) {
                present = query.value(0).toInt() > 0;
                filterIndexes = query.value(1).toInt();
            }
        });
    if (!reason.isEmpty())
        return reason;
    made = !present;
    // A trail of the previous version gets the filters' indexes here, once.
    filterIndexesMade = present && filterIndexes < 2;
    // All eight statements run on every call, tables before their indexes and triggers; the first
    // failure stops the loop and returns its reason.
    for (const QString& sql :
         {CreateAuditTable, CreateAuditRowIndex, CreateAuditAccountIndex, CreateAuditActionIndex,
          CreateAuditTriggers[0], CreateAuditTriggers[1], CreateSealTable, CreateAuditHeadTable}) {
        if (reason = m_connection.execute(sql); !reason.isEmpty())
            return reason;
    }
    return {};
}

QString AuditTrail::prepare() {
    // Cleared first, so a preparation that fails leaves the trail unready with no stale head. The
    // default key and anchor paths are derived from the table's path only when setKeyFiles() left
    // them empty.
    m_prepared = false;
    m_head.reset();
    if (m_keyFile.isEmpty())
        m_keyFile = SealKey::pathForTable(m_connection.filePath());
    if (m_anchorFile.isEmpty())
        m_anchorFile = SealKey::anchorPathForTable(m_connection.filePath());
    m_key = SealKey::load(m_keyFile);

    // Everything below runs in one write transaction of the connection; any non-empty reason from
    // it is returned and m_prepared stays false.
    const QString reason = m_connection.inWriteTransaction([this]() -> QString {
        bool made = false;
        bool filterIndexesMade = false;
        if (QString r = ensureSchema(made, filterIndexesMade); !r.isEmpty())
            return r;
        bool hasHead = false;
        QString keyId;
        QString r =
            m_connection.execute(QStringLiteral("SELECT key_id FROM kdm_audit_head WHERE id = 1"),
                                 {}, [&](QSqlQuery& query) {
                                     hasHead = query.next();
                                     if (hasHead)
                                         keyId = query.value(0).toString();
                                 });
        if (!r.isEmpty())
            return r;

        // The start-up records are only collected here and appended at the end, because append()
        // needs m_head, which exists only once the head is built or loaded.
        QList<AuditEntry> records;
        if (filterIndexesMade)
            records << AuditEntry{.action = AuditAction::TableSealed,
                                  .object = QStringLiteral("журнал"),
                                  .after = QStringLiteral("указатели отбора по учётной записи и "
                                                          "по действию созданы")};
        if (!hasHead) {
            // A table never sealed (new, or of an earlier version): its key is made now, unless
            // one is there already (a table made again in the line's folder).
            bool keyMade = false;
            if (m_key.state() == SealKey::State::Missing) {
                m_key = SealKey::create(m_keyFile);
                keyMade = m_key.isReady();
            }
            keyId = m_key.id();
            // A trail that is there without its head lost the head outside the program: it is
            // made again from the trail, which verify reports, and nothing is sealed anew.
            qint64 seq = 0;
            // A new trail starts its chain at firstPrevious with seq 0 and link 0, so its first
            // record gets seq 1 and its first sealed row link 1.
            QByteArray seal = RecordSeals::firstPrevious();
            qint64 link = 0;
            if (!made) {
                // The head is rebuilt from the trail. seq is the highest seq, and seal is the last
                // non-NULL seal, since unsealed records do not move the chain. link is the highest
                // link among the seals and the trail's links and retired links, so a retired link
                // is never reused. For example, seals up to 40 and a retired 42 give 42, and the
                // next sealRow() gives 43.
                r = m_connection.execute(
                    QStringLiteral("SELECT (SELECT max(seq) FROM kdm_audit), "
                                   "(SELECT seal FROM kdm_audit WHERE seal IS NOT NULL "
                                   "ORDER BY seq DESC LIMIT 1), "
                                   "max((SELECT max(link) FROM kdm_weighing_seals), "
                                   "(SELECT max(max(coalesce(link, 0)), "
                                   "max(coalesce(retired_link, 0))) FROM kdm_audit))"),
                    {}, [&](QSqlQuery& query) {
                        if (query.next()) {
                            seq = query.value(0).toLongLong();
                            if (!query.value(1).isNull())
                                seal = query.value(1).toByteArray();
                            link = query.value(2).toLongLong();
                        }
                    });
                if (!r.isEmpty())
                    return r;
            }
            r = m_connection.execute(
                QStringLiteral("INSERT INTO kdm_audit_head (id, seq, link, key_id) "
                               "VALUES (1, ?, ?, ?)"),
                {seq, link, stored(keyId)});
            if (!r.isEmpty())
                return r;
            // Set before the records below are appended, so append() and sealExistingRows() can
            // advance it.
            m_head = Head{seq, seal, link};
            if (keyMade)
                records << AuditEntry{.action = AuditAction::SealKey,
                                      .object = QStringLiteral("ключ печатей"),
                                      .after = QStringLiteral("ключ %1 создан").arg(keyId)};
            if (!made)
                records << AuditEntry{.action = AuditAction::TableSealed,
                                      .object = QStringLiteral("журнал"),
                                      .result = QStringLiteral("заголовок журнала отсутствовал и "
                                                               "восстановлен по журналу")};
            // Only a trail created in this call seals the rows already present; they get links 1
            // to count in rowid order.
            if (made) {
                qint64 count = 0;
                if (r = sealExistingRows(count); !r.isEmpty())
                    return r;
                if (count > 0)
                    records << AuditEntry{
                        .action = AuditAction::TableSealed,
                        .object = QStringLiteral("таблица отвесов"),
                        .after = QStringLiteral("отвесов опечатано: %1 (связи 1..%1)").arg(count)};
            }
        } else {
            if (r = loadHead(); !r.isEmpty())
                return r;
            // Not this table's key: nothing is sealed with it.
            if (m_key.isReady() && !keyId.isEmpty() && m_key.id() != keyId)
                m_key = m_key.foreign();
        }
        // A key that is missing, unreadable or foreign yields one SealKey record per preparation,
        // and the records are then written without seals.
        if (!m_key.isReady()) {
            records << AuditEntry{.action = AuditAction::SealKey,
                                  .object = QDir::toNativeSeparators(m_keyFile),
                                  .result = m_key.operatorProblem() +
                                            QStringLiteral(": записи не опечатываются")};
        }
        // These records are appended by the automatic actor, not by any current ActorScope.
        for (const AuditEntry& entry : records) {
            if (r = append(entry, m_automatic); !r.isEmpty())
                return r;
        }
        return storeHead();
    });
    // Reset whether the transaction committed or not, so a later append() outside a transaction is
    // refused.
    m_head.reset();
    if (!reason.isEmpty())
        return reason;
    m_prepared = true;
    return {};
}

QString AuditTrail::sealExistingRows(qint64& count) {
    count = 0;
    QString failure;
    const QString reason = m_connection.execute(
        QStringLiteral("SELECT rowid, DateTime, Weight, Component, ID, CompDateTime FROM "
                       "weights_data ORDER BY rowid"),
        {}, [&](QSqlQuery& query) {
            // The loop stops at the first failed seal, and that reason is returned unless the
            // query itself failed.
            while (failure.isEmpty() && query.next()) {
                const qint64 rowid = query.value(0).toLongLong();
                const QVariantList columns{query.value(1), query.value(2), query.value(3),
                                           query.value(4), query.value(5)};
                qint64 link = 0;
                failure = sealRow(rowid, columns, link);
                ++count;
            }
        });
    return reason.isEmpty() ? failure : reason;
}

QString AuditTrail::loadHead() {
    Head head;
    bool found = false;
    // Takes the latest non-NULL seal at or before the head's seq, so records written without the
    // key do not break the chain; with no sealed record yet, the chain restarts at firstPrevious.
    const QString reason = m_connection.execute(
        QStringLiteral("SELECT h.seq, h.link, (SELECT seal FROM kdm_audit WHERE seal IS NOT NULL "
                       "AND seq <= h.seq ORDER BY seq DESC LIMIT 1) FROM kdm_audit_head h "
                       "WHERE h.id = 1"),
        {}, [&](QSqlQuery& query) {
            if (!query.next())
                return;
            found = true;
            head.seq = query.value(0).toLongLong();
            head.link = query.value(1).toLongLong();
            head.seal = query.value(2).isNull() ? RecordSeals::firstPrevious()
                                                : query.value(2).toByteArray();
        });
    if (!reason.isEmpty())
        return reason;
    if (!found)
        return QStringLiteral("the audit trail has no head (kdm_audit_head)");
    m_head = head;
    return {};
}

QString AuditTrail::storeHead() {
    const Head& head = *m_head;
    // The head's seal covers seq, the chaining seal and link together; with no ready key it is
    // empty and head_seal is stored as NULL.
    const QByteArray seal = m_key.seal(RecordSeals::headMessage(head.seq, head.seal, head.link));
    return m_connection.execute(
        QStringLiteral("UPDATE kdm_audit_head SET seq = ?, link = ?, head_seal = ? WHERE id = 1"),
        {head.seq, head.link, nullableBlob(seal)});
}

QString AuditTrail::inWriteTransaction(const std::function<QString()>& body) {
    // A table opened while its file could not be written: tried again, and SQLite says why not.
    if (!m_prepared && m_connection.isOpen()) {
        if (const QString reason = prepare(); !reason.isEmpty())
            return reason;
    }
    // Still unprepared after the retry, or the connection is closed: nothing is written.
    if (!m_prepared)
        return QStringLiteral("the audit trail is not ready (the table was not opened for "
                              "writing)");
    const QString reason = m_connection.inWriteTransaction([&]() -> QString {
        // Read anew in every transaction: another instance may have written since.
        if (QString r = loadHead(); !r.isEmpty())
            return r;
        if (QString r = body(); !r.isEmpty())
            return r;
        // Stored after the body, so the seq and link that the body moved commit in the same
        // transaction.
        return storeHead();
    });
    m_head.reset();
    return reason;
}

QString AuditTrail::append(const AuditEntry& entry, const AuditActor& actor) {
    if (!m_head)
        return QStringLiteral("a record outside the trail's transaction");
    AuditRecord record;
    // The next seq follows the head: head 120 gives record 121. The head advances only after the
    // insert succeeds.
    record.seq = m_head->seq + 1;
    // One reading of the clock gives both the UTC and local texts, so the two always name the same
    // moment.
    const QDateTime now = m_now();
    record.atUtc = auditUtcText(now);
    record.atLocal = auditLocalText(now);
    record.actor = {stored(actor.account), stored(actor.role), stored(actor.origin)};
    record.entry = entry;
    for (QString* text : {&record.entry.action, &record.entry.object, &record.entry.before,
                          &record.entry.after, &record.entry.reason, &record.entry.result})
        *text = stored(*text);
    QVariantList columns = RecordSeals::recordColumns(record);
    // The seal covers the record's columns and the previous seal, chaining each sealed record to
    // the last sealed one.
    const QByteArray seal = m_key.seal(RecordSeals::recordMessage(columns, m_head->seal));
    columns << nullableBlob(seal);
    // 16 placeholders: the 15 AuditColumns in RecordSeals::recordColumns' order, and seal.
    const QString reason =
        m_connection.execute(QStringLiteral("INSERT INTO kdm_audit (%1, seal) VALUES "
                                            "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                                 .arg(AuditColumns),
                             columns);
    if (!reason.isEmpty())
        return reason;
    m_head->seq = record.seq;
    // A record written without the key leaves the chain where it was: the next sealed record
    // follows the last sealed one.
    if (!seal.isEmpty())
        m_head->seal = seal;
    return {};
}

QString AuditTrail::sealRow(qint64 rowid, const QVariantList& columns, qint64& link) {
    if (!m_head)
        return QStringLiteral("a seal outside the trail's transaction");
    // Example: head link 42 gives this row link 43. INSERT OR REPLACE drops a seal the row already
    // had, and the head moves only when the write succeeds.
    link = m_head->link + 1;
    const QByteArray seal = m_key.seal(RecordSeals::weighingMessage(link, rowid, columns));
    const QString reason = m_connection.execute(
        QStringLiteral("INSERT OR REPLACE INTO kdm_weighing_seals (row_id, link, seal) "
                       "VALUES (?, ?, ?)"),
        {rowid, link, nullableBlob(seal)});
    if (reason.isEmpty())
        m_head->link = link;
    return reason;
}

QString AuditTrail::unsealRow(qint64 rowid, std::optional<qint64>& link) {
    link.reset();
    QString reason =
        m_connection.execute(QStringLiteral("SELECT link FROM kdm_weighing_seals WHERE row_id = ?"),
                             {rowid}, [&](QSqlQuery& query) {
                                 if (query.next())
                                     link = query.value(0).toLongLong();
                             });
    // The seal row is deleted only when one existed; an unsealed row leaves link empty. The head's
    // link is not moved back.
    if (reason.isEmpty() && link)
        reason = m_connection.execute(
            QStringLiteral("DELETE FROM kdm_weighing_seals WHERE row_id = ?"), {rowid});
    return reason;
}

TableStatus AuditTrail::record(const AuditEntry& entry) {
    // Uses the ActorScope's actor when one is active, the automatic actor otherwise.
    return record(entry, currentActor());
}

TableStatus AuditTrail::record(const AuditEntry& entry, const AuditActor& actor) {
    if (!m_connection.isOpen())
        return m_connection.notOpen(TableAction::Record);
    // Runs in a transaction of its own, so the record commits together with the head it moves.
    const QString reason = inWriteTransaction([&] { return append(entry, actor); });
    if (!reason.isEmpty())
        return m_connection.failure(TableAction::Record, reason);
    return {};
}

TableResult<AuditTrail::Head> AuditTrail::readHead() {
    Head head;
    bool found = false;
    // Unlike loadHead(), this takes the seal of exactly the head's seq, which is empty when the
    // last record was written unsealed. It reads the committed state outside a transaction.
    const QString reason = m_connection.execute(
        QStringLiteral("SELECT h.seq, h.link, (SELECT seal FROM kdm_audit WHERE seq = h.seq) "
                       "FROM kdm_audit_head h WHERE h.id = 1"),
        {}, [&](QSqlQuery& query) {
            if (!query.next())
                return;
            found = true;
            head.seq = query.value(0).toLongLong();
            head.link = query.value(1).toLongLong();
            head.seal = query.value(2).toByteArray();
        });
    if (!reason.isEmpty())
        return failedResult<Head>(m_connection.failure(TableAction::ReadTrail, reason));
    if (!found)
        return failedResult<Head>(m_connection.failure(
            TableAction::ReadTrail, QStringLiteral("the audit trail has no head")));
    return {head, {}};
}

QString AuditTrail::writeAnchor() {
    const TableResult<Head> head = readHead();
    if (!head.ok())
        return head.error;
    QByteArray text = QByteArrayLiteral("KDM seal anchor 1\n");
    text += "seq=" + QByteArray::number(head.value.seq) + '\n';
    text += "seal=" + head.value.seal.toHex() + '\n';
    text += "link=" + QByteArray::number(head.value.link) + '\n';
    // Sealed as well, so that the anchor of another line or table is no anchor of this one.
    text += "mac=" + m_key.seal(text).toHex() + '\n';
    // An anchor identical to the last one written is not written again. m_anchorWritten changes
    // only after a successful write, so a failed write is tried again on the next call.
    if (text == m_anchorWritten)
        return {};
    QString error;
    if (!replacePrivateFile(m_anchorFile, text, error))
        return error;
    m_anchorWritten = text;
    return {};
}

QString AuditTrail::writeAnchorIfDue(qint64 monotonicMs) {
    // The first call always writes, because of the -1 start. After that, a write at 10 000 ms
    // skips calls until 70 000 ms. The time is noted before writing, so a failed write waits a
    // full interval too.
    if (m_anchorWrittenAtMs >= 0 && monotonicMs - m_anchorWrittenAtMs < AnchorIntervalMs)
        return {};
    m_anchorWrittenAtMs = monotonicMs;
    return writeAnchor();
}

TableResult<QString> AuditTrail::lastSoftware() {
    QString software;
    // Empty both when the head row is missing and when its software column is NULL.
    const QString reason =
        m_connection.execute(QStringLiteral("SELECT software FROM kdm_audit_head WHERE id = 1"), {},
                             [&](QSqlQuery& query) {
                                 if (query.next())
                                     software = query.value(0).toString();
                             });
    if (!reason.isEmpty())
        return failedResult<QString>(m_connection.failure(TableAction::ReadTrail, reason));
    return {software, {}};
}

// Writes no transaction of its own: the caller's transaction commits it. stored() keeps a null
// text from becoming NULL.
QString AuditTrail::setLastSoftwareInTransaction(const QString& text) {
    return m_connection.execute(
        QStringLiteral("UPDATE kdm_audit_head SET software = ? WHERE id = 1"), {stored(text)});
}
