#include "weighings/recordseals.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace {

void appendLength(QByteArray& message, qsizetype length) {
    const quint32 big = qToBigEndian(quint32(length));
    message.append(reinterpret_cast<const char*>(&big), sizeof big);
}

void appendText(QByteArray& message, const QByteArray& utf8) {
    appendLength(message, utf8.size());
    message.append(utf8);
}

QVariant nullable(const std::optional<qint64>& value) {
    return value ? QVariant(*value) : QVariant();
}

} // namespace

namespace RecordSeals {

QByteArray firstPrevious() {
    return QByteArray(32, '\0');
}

void appendValue(QByteArray& message, const QVariant& value) {
    if (value.isNull()) {
        message.append('n');
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool:
        message.append('i');
        appendText(message, QByteArray::number(value.toLongLong()));
        return;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // SQLite keeps no NaN: bound, it is NULL in the file.
        if (std::isnan(number)) {
            message.append('n');
            return;
        }
        quint64 bits = 0;
        std::memcpy(&bits, &number, sizeof bits);
        const quint64 big = qToBigEndian(bits);
        message.append('r');
        message.append(reinterpret_cast<const char*>(&big), sizeof big);
        return;
    }
    case QMetaType::QByteArray:
        message.append('b');
        appendText(message, value.toByteArray());
        return;
    default:
        message.append('t');
        appendText(message, value.toString().toUtf8());
        return;
    }
}

QByteArray weighingMessage(qint64 link, qint64 rowid, const QVariantList& columns) {
    // Room for a row's usual fields at once: the check builds millions of these.
    QByteArray message;
    message.reserve(128);
    message.append("KDM weighing");
    appendValue(message, link);
    appendValue(message, rowid);
    appendLength(message, columns.size());
    for (const QVariant& value : columns)
        appendValue(message, value);
    return message;
}

QByteArray recordMessage(const QVariantList& columns, const QByteArray& previousSeal) {
    QByteArray message = QByteArrayLiteral("KDM audit");
    appendLength(message, columns.size());
    for (const QVariant& value : columns)
        appendValue(message, value);
    message.append('b');
    appendText(message, previousSeal);
    return message;
}

QByteArray headMessage(qint64 seq, const QByteArray& lastSeal, qint64 link) {
    QByteArray message = QByteArrayLiteral("KDM head");
    appendValue(message, seq);
    message.append('b');
    appendText(message, lastSeal);
    appendValue(message, link);
    return message;
}

QVariantList recordColumns(const AuditRecord& r) {
    const AuditEntry& e = r.entry;
    return {r.seq,
            r.atUtc,
            r.atLocal,
            r.actor.account,
            r.actor.role,
            r.actor.origin,
            e.action,
            e.object,
            nullable(e.rowId),
            nullable(e.link),
            nullable(e.retiredLink),
            e.before,
            e.after,
            e.reason,
            e.result};
}

} // namespace RecordSeals
