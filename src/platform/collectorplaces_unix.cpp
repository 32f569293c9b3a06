#include "platform/collectorplaces.h"

#include <QFileInfo>

QString collectorsRootFolder() {
    return QStringLiteral("/var/lib/kdm");
}

bool localChannelExists(const QString& address) {
    return QFileInfo::exists(address);
}
