#pragma once

#include <QString>

// A line typed at the terminal without showing it (a password): the terminal's echo is off while
// it is read. When standard input is no terminal (a script's pipe), the next line of it as it is.
// `prompt` goes to standard error first. False at the end of the input.
bool readHiddenLine(const QString& prompt, QString& line);
