/*
 * Chooses the Russian plural form from a number's last two digits, then uses that choice to return
 * the matching word, or the number followed by it.
 */
#include "base/russianplural.h"

namespace RussianPlural {

Form formFor(qint64 n) {
    // The sign does not change the form; the last two digits decide it.
    const qint64 lastTwo = (n < 0 ? -(n % 100) : n % 100);
    const qint64 last = lastTwo % 10;
    // Teens are checked first: 112 gives lastTwo 12 and so Many, though its last digit 2 alone
    // would give Few.
    if (lastTwo >= 11 && lastTwo <= 14)
        return Form::Many;
    if (last == 1)
        return Form::One;
    if (last >= 2 && last <= 4)
        return Form::Few;
    return Form::Many;
}

QString pick(qint64 n, const QString& one, const QString& few, const QString& many) {
    switch (formFor(n)) {
    case Form::One:
        return one;
    case Form::Few:
        return few;
    case Form::Many:
        break;
    }
    return many;
}

QString count(qint64 n, const QString& one, const QString& few, const QString& many) {
    return QString::number(n) + u' ' + pick(n, one, few, many);
}

} // namespace RussianPlural
