#include "platform/consoleinput.h"

#include <cstdio>
#include <iostream>
#include <string>

#include <windows.h>

bool readHiddenLine(const QString& prompt, QString& line) {
    std::fputws(reinterpret_cast<const wchar_t*>(prompt.utf16()), stderr);
    std::fflush(stderr);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD before = 0;
    const bool console = GetConsoleMode(input, &before) != 0;
    if (console) {
        // Read as wide characters, the console's echo off.
        SetConsoleMode(input, before & ~DWORD(ENABLE_ECHO_INPUT));
        std::wstring text;
        wchar_t c = 0;
        DWORD got = 0;
        bool read = false;
        while (ReadConsoleW(input, &c, 1, &got, nullptr) && got == 1) {
            read = true;
            if (c == L'\n')
                break;
            if (c != L'\r')
                text += c;
        }
        SetConsoleMode(input, before);
        std::fputs("\n", stderr);
        line = QString::fromWCharArray(text.data(), qsizetype(text.size()));
        return read;
    }
    std::string text;
    const bool read = bool(std::getline(std::cin, text));
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    line = QString::fromUtf8(text.data(), qsizetype(text.size()));
    return read;
}
