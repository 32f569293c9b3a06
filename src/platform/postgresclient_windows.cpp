#include "platform/postgresclient.h"

#include <QDir>
#include <QLibrary>

QFunctionPointer PostgresClient::resolve(const char* symbol) {
    QLibrary libpq(QStringLiteral("libpq"));
    return libpq.resolve(symbol);
}

QString PostgresClient::defaultPasswordFile() {
    return QDir::toNativeSeparators(qEnvironmentVariable("APPDATA") +
                                    QStringLiteral("/postgresql/pgpass.conf"));
}
