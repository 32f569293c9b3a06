#pragma once

#include <QString>

// Russian nouns (and the words agreeing with them) take one of three forms after a number:
// "1 отвес", "2 отвеса", "5 отвесов"; 21 takes the first, 22-24 the second, 11-14 the third.
namespace RussianPlural {

enum class Form { One, Few, Many };

// The form a word takes after n.
Form formFor(qint64 n);

// The one of the three words that goes with n.
QString pick(qint64 n, const QString& one, const QString& few, const QString& many);

// n and its noun: "141 отвес", "3 строки", "12 дней".
QString count(qint64 n, const QString& one, const QString& few, const QString& many);

} // namespace RussianPlural
