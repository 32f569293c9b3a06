#include "platform/versionresource.h"

#include <QDir>

#include <vector>

#include <windows.h>

QString VersionResource::stringValue(const QString& programFile, const QString& name) {
    const QString file = QDir::toNativeSeparators(programFile);
    const auto* path = reinterpret_cast<const wchar_t*>(file.utf16());
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0)
        return {};
    std::vector<char> block(size);
    if (!GetFileVersionInfoW(path, 0, size, block.data()))
        return {};
    const QString key = QStringLiteral("\\StringFileInfo\\041904E3\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), reinterpret_cast<const wchar_t*>(key.utf16()), &value,
                        &length) ||
        length == 0)
        return {};
    // The length counts the closing zero.
    return QString::fromWCharArray(static_cast<const wchar_t*>(value), int(length) - 1);
}
