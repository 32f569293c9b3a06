#pragma once

#include "central/pgcluster.h"
#include "weighings/rawdatabase.h"

#include <QCryptographicHash>
#include <QStringList>

// A station's audit trail, one line per record, "seq digest": the digest covers every column the
// record was sealed with and its seal. Read from the line's table file (kdm_audit) and from the
// central copy (kdm_audit_trail), so that a test compares the two as lists: each record once, in
// order, unchanged.

inline QStringList localTrail(const QString& tableFile) {
    RawDatabase raw(tableFile);
    QStringList lines;
    for (const QVariantList& r : raw.rows(QStringLiteral(
             "SELECT seq, at_utc, at_local, account, role, origin, action, object, "
             "coalesce(row_id, ''), coalesce(link, ''), coalesce(retired_link, ''), value_before, "
             "value_after, reason, result, coalesce(lower(hex(seal)), '') FROM kdm_audit "
             "ORDER BY seq"))) {
        QStringList fields;
        for (qsizetype i = 1; i < r.size(); ++i)
            fields << r[i].toString();
        lines << QStringLiteral("%1 %2")
                     .arg(r[0].toLongLong())
                     .arg(QString::fromLatin1(QCryptographicHash::hash(fields.join(u'|').toUtf8(),
                                                                       QCryptographicHash::Md5)
                                                  .toHex()));
    }
    return lines;
}

inline QStringList centralTrail(PgCluster& pg, const QString& station,
                                const QString& database = QStringLiteral("kdm")) {
    if (!pg.psql(
            QStringLiteral(
                "SELECT seq || ' ' || md5(concat_ws('|', at_utc, at_local, account, role, "
                "origin, action, object, coalesce(row_id::text, ''), coalesce(link::text, ''), "
                "coalesce(retired_link::text, ''), value_before, value_after, reason, result, "
                "coalesce(encode(seal, 'hex'), ''))) FROM kdm_audit_trail WHERE station = "
                "'%1' ORDER BY seq")
                .arg(station),
            database))
        return {pg.output()};
    return pg.output().split(u'\n', Qt::SkipEmptyParts);
}
