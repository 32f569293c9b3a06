#pragma once

// What the tests of the weighings table share: rows as the store writes them, the weighing numbers
// of a view, and a table file made read-only.

#include "weighings/weighingstable.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

inline const QDate May1(2024, 5, 1);
inline const QDate May2(2024, 5, 2);

inline WeighingRow makeRow(qint32 id, int component, QDate stored, double weight,
                           QDateTime dateTime = QDateTime(QDate(2024, 4, 30), QTime(23, 59, 58),
                                                          Qt::UTC)) {
    return WeighingRow{dateTime, weight, component, id, stored};
}

inline QList<qint32> idsOf(const QList<StoredWeighing>& rows) {
    QList<qint32> ids;
    for (const StoredWeighing& r : rows)
        ids << r.row.ID;
    return ids;
}

inline QList<qint32> idRange(qint32 first, qint32 last, qint32 step = 1) {
    QList<qint32> ids;
    for (qint32 id = first; id <= last; id += step)
        ids << id;
    return ids;
}

// Makes a file read-only; for root, whom file modes do not stop, with the immutable attribute.
// False when this system offers neither.
inline bool setReadOnly(const QString& path, bool readOnly) {
#ifdef Q_OS_LINUX
    const QByteArray name = QFile::encodeName(path);
    if (geteuid() != 0)
        return chmod(name.constData(), readOnly ? 0444 : 0644) == 0;
    const int fd = open(name.constData(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = readOnly ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
#else
    if (!QFile::setPermissions(path, readOnly ? QFileDevice::ReadOwner
                                              : QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    // Wine run by root maps the attribute to permission bits that root writes through.
    QFile probe(path);
    return !readOnly || !probe.open(QIODevice::ReadWrite);
#endif
}
