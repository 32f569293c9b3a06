#include "platform/postgresclient.h"

#include <QDir>
#include <QLibrary>

QFunctionPointer PostgresClient::resolve(const char* symbol) {
    QLibrary libpq(QStringLiteral("pq"), 5);
    return libpq.resolve(symbol);
}

QString PostgresClient::defaultPasswordFile() {
    return QDir::homePath() + QStringLiteral("/.pgpass");
}
