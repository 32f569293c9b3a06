#pragma once

#include <QSqlError>
#include <QString>

// Why an SQL call failed, for a log line or a message: the database's own text where it gave
// one, else the driver's, without the line break PostgreSQL ends its texts with.
QString sqlErrorReason(const QSqlError& error);
