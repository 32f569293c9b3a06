#pragma once

// What the program's text files hold on the platform the test runs on: a new file's lines end in
// CR LF on Windows and LF elsewhere; text is in code page 1251 on Windows and UTF-8 on Linux.

#include <QByteArray>
#include <QString>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// `lines` (LF line ends) with the line ends of a file the program makes anew.
inline QByteArray newFileLines(QByteArray lines) {
#ifdef Q_OS_WIN
    lines.replace("\n", "\r\n");
#endif
    return lines;
}

// `utf8` in the code page of the program's text files.
inline QByteArray fileText(const QByteArray& utf8) {
#ifdef Q_OS_WIN
    const QString text = QString::fromUtf8(utf8);
    QByteArray data(text.size() * 2, '\0');
    const int size =
        WideCharToMultiByte(1251, 0, reinterpret_cast<const wchar_t*>(text.utf16()),
                            int(text.size()), data.data(), int(data.size()), nullptr, nullptr);
    data.truncate(size);
    return data;
#else
    return utf8;
#endif
}
