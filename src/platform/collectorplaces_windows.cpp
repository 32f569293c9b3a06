#include "platform/collectorplaces.h"

#include <QDir>

#include <windows.h>

QString collectorsRootFolder() {
    return QDir(qEnvironmentVariable("ProgramData")).filePath(QStringLiteral("KDM"));
}

bool localChannelExists(const QString& address) {
    // A pipe whose every instance is busy is there all the same; only a missing one is not.
    const std::wstring name = address.toStdWString();
    return WaitNamedPipeW(name.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND;
}
