#pragma once

#include <QFunctionPointer>
#include <QString>

// The PostgreSQL client library (libpq) as this system names it, and where it looks for
// passwords.
class PostgresClient {
public:
    // The function `symbol` of the libpq the system loads ("libpq.dll" on Windows, "libpq.so.5"
    // elsewhere): the very library Qt's PostgreSQL driver has loaded. Null when there is none.
    static QFunctionPointer resolve(const char* symbol);
    // The password file libpq reads when $PGPASSFILE names none: %APPDATA%\postgresql\pgpass.conf
    // on Windows, ~/.pgpass elsewhere.
    static QString defaultPasswordFile();
};
