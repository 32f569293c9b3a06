#pragma once

#include <QString>

// Texts that name the program.
namespace AppInfo {

// The main window's caption, and the title of every message box of the program, except the few
// whose caption the operator has always seen: "Ошибка запуска", "Ошибка", "Сообщение" and
// "Сообщение РД-718/24К".
inline const QString Title = QStringLiteral("KDM - просмотр отвесов и компонентов РД-718/24К");
inline const QString ProductName = QStringLiteral("Kadmira");
inline const QString ProductDescription =
    QStringLiteral("Просмотр отвесов и компонентов РД-718/24К");
inline const QString Version = QStringLiteral(KDM_VERSION);
inline const QString MakerSite = QStringLiteral("http://www.rd-terminal.example");

} // namespace AppInfo
