#include "platform/versionresource.h"

#include <QCoreApplication>

QString VersionResource::programVersion() {
    const QString version =
        QCoreApplication::instance()
            ? stringValue(QCoreApplication::applicationFilePath(), QStringLiteral("FileVersion"))
            : QString();
    return version.isEmpty() ? QStringLiteral(KDM_VERSION) : version;
}
