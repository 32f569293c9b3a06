#pragma once

#include <QString>

// The version resource of a program file (Windows), as the About box shows it.
class VersionResource {
public:
    // The string `name` ("FileVersion", "ProductName", ...) of the Russian string table
    // (041904E3) of `programFile`; empty when the file has no version resource or off Windows.
    static QString stringValue(const QString& programFile, const QString& name);
    // The running program's "FileVersion"; the project version when the program has no resource
    // (off Windows, a test program).
    static QString programVersion();
};
