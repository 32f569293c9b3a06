#include "platform/comportnames.h"

QString ComPortNames::defaultDevice(int index) {
    return QStringLiteral("/dev/ttyS%1").arg(index);
}

bool ComPortNames::namedInConfiguration() {
    return true;
}
