#include "platform/webplaces.h"

QString webDefaultConfigFile() {
    return QStringLiteral("/etc/kdm-web/web.ini");
}
