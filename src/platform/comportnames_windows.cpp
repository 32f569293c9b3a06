#include "platform/comportnames.h"

QString ComPortNames::defaultDevice(int index) {
    return QStringLiteral("COM%1").arg(index + 1);
}

bool ComPortNames::namedInConfiguration() {
    return false;
}
