#include "reports/componentchoice.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// The numbers a component can have here: the record's 16-bit index plus one (a damaged record may
// give 0, which the table then shows and the operator may choose; below it the "-" is a range).
const qint64 LargestComponent = 32768;

QString entryError(const QString& reason) {
    return QStringLiteral("Компоненты указаны неверно: %1. Укажите номера через запятую, "
                          "диапазоны через дефис, например 1,3,5-7; пустая строка — все "
                          "компоненты.")
        .arg(reason);
}

// A component number, or -1 when the text is none.
qint64 componentNumber(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("^\\d{1,9}$"));
    if (!digits.match(text).hasMatch())
        return -1;
    const qint64 number = text.toLongLong();
    return number >= 0 && number <= LargestComponent ? number : -1;
}

} // namespace

ComponentChoiceEntry ComponentChoice::parse(const QString& text) {
    // A hyphen typed or put by an editor: minus, en dash, em dash.
    static const QRegularExpression dashes(QStringLiteral("[\\x{2012}-\\x{2015}\\x{2212}]"));
    static const QRegularExpression separators(QStringLiteral("[,;]"));
    QString line = text.trimmed();
    if (line.compare(ComponentChoice().text(), Qt::CaseInsensitive) == 0)
        return {}; // "все", as the line shows all components
    line.replace(dashes, QStringLiteral("-"));

    QList<std::pair<qint64, qint64>> ranges;
    for (const QString& part : line.split(separators)) {
        const QString item = part.simplified();
        if (item.isEmpty())
            continue; // "1,,3" or a trailing comma says nothing wrong
        const QStringList ends = item.split(u'-');
        if (ends.size() > 2)
            return {{}, entryError(QStringLiteral("«%1» — не номер и не диапазон").arg(item))};
        const qint64 first = componentNumber(ends.first().trimmed());
        const qint64 last = ends.size() == 2 ? componentNumber(ends.last().trimmed()) : first;
        if (first < 0 || last < 0) {
            return {{},
                    entryError(QStringLiteral("«%1» — не номер компонента (у терминала "
                                              "компоненты с 1 по 16)")
                                   .arg(item))};
        }
        if (first > last) {
            return {{},
                    entryError(QStringLiteral("в диапазоне «%1» начало больше конца").arg(item))};
        }
        ranges.append({first, last});
    }

    std::sort(ranges.begin(), ranges.end());
    ComponentChoice choice;
    for (const auto& range : ranges) {
        if (!choice.m_ranges.isEmpty() && range.first <= choice.m_ranges.last().second + 1)
            choice.m_ranges.last().second = std::max(choice.m_ranges.last().second, range.second);
        else
            choice.m_ranges.append(range);
    }
    return {choice, {}};
}

bool ComponentChoice::contains(qint64 component) const {
    if (isAll())
        return true;
    const auto after = std::upper_bound(
        m_ranges.cbegin(), m_ranges.cend(), component,
        [](qint64 value, const std::pair<qint64, qint64>& range) { return value < range.first; });
    return after != m_ranges.cbegin() && component <= std::prev(after)->second;
}

QString ComponentChoice::text() const {
    if (isAll())
        return QStringLiteral("все");
    QStringList parts;
    for (const auto& [first, last] : m_ranges) {
        parts.append(first == last ? QString::number(first)
                                   : QStringLiteral("%1-%2").arg(first).arg(last));
    }
    return parts.join(QStringLiteral(", "));
}
