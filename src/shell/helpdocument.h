#pragma once

#include <QString>

// What "Помощь по работе с программой" opens: "readme.chm" in the current directory where it
// exists, otherwise the operator's guide shipped with the program. Empty when there is neither.
QString helpDocument(const QString& currentDirectory, const QString& guideFile);
