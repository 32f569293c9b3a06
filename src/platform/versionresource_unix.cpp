#include "platform/versionresource.h"

QString VersionResource::stringValue(const QString& programFile, const QString& name) {
    // Only Windows program files carry a version resource.
    Q_UNUSED(programFile);
    Q_UNUSED(name);
    return {};
}
