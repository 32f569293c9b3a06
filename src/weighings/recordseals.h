#pragma once

#include "weighings/auditentry.h"

#include <QByteArray>
#include <QVariant>
#include <QVariantList>

// The exact bytes each seal is an HMAC of: every value with its SQLite type (a number written back
// as text is a change), its length and its bytes, after a label of what is sealed. The program's
// writes and the verifier's reads both go through here, so they seal what the file holds.
namespace RecordSeals {

// The seal of the record before the first one.
QByteArray firstPrevious();

// A value as SQLite holds it: NULL, integer, real (NaN is NULL to SQLite), text or blob.
void appendValue(QByteArray& message, const QVariant& value);

// A weighing row: its link, rowid and the five columns of weights_data as read or bound.
QByteArray weighingMessage(qint64 link, qint64 rowid, const QVariantList& columns);
// A trail record's columns (recordColumns(), or as the verifier reads them) and the seal of the
// record before it.
QByteArray recordMessage(const QVariantList& columns, const QByteArray& previousSeal);
// The head kept in kdm_state: the last record's seq and seal, the last link.
QByteArray headMessage(qint64 seq, const QByteArray& lastSeal, qint64 link);

// A record's columns as the program writes them, in the order of RecordColumns (weighingsschema.h):
// seq, at_utc, at_local, account, role, origin, action, object, row_id, link, retired_link,
// before, after, reason, result; text columns as text (empty, not NULL), absent numbers NULL.
QVariantList recordColumns(const AuditRecord& record);

} // namespace RecordSeals
