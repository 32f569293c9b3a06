#include "platform/webplaces.h"

#include <QDir>

QString webDefaultConfigFile() {
    return QDir::toNativeSeparators(
        QDir(qEnvironmentVariable("ProgramData")).filePath(QStringLiteral("KDM/web/web.ini")));
}
