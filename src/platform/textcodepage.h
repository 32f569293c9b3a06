#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The code page of the program's own text files (the configuration file, log.txt). On Windows it
// is the ANSI code page 1251 (Cyrillic) in which the PCs beside the terminals keep them, whatever
// code page the PC itself is set to: a PC set to another one would otherwise turn every Russian
// button name into question marks when it saves the file. Elsewhere it is the system's (UTF-8 on
// Debian).
class TextCodePage {
public:
    static QByteArray encode(QStringView text);
    static QString decode(QByteArrayView data);
    // How the lines of a text file the program makes anew end: CR LF on Windows, LF elsewhere. A
    // file that exists keeps its own.
    static QString newFileLineEnd();
};
