#include "storage/sqlerrorreason.h"

QString sqlErrorReason(const QSqlError& error) {
    const QString text =
        (error.databaseText().isEmpty() ? error.driverText() : error.databaseText()).trimmed();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}
