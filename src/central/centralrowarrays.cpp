#include "central/centralrowarrays.h"

#include <QDate>

#include <charconv>
#include <cmath>

namespace {

// Digits of text from `from`, `count` of them; -1 when any is no digit.
int digitsAt(QStringView text, int from, int count) {
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// Whether text starts with a real date "yyyy-MM-dd" (checked by hand: a backlog of millions of
// rows would spend more on QDateTime's parser than on the sending).
bool startsWithDate(QStringView text) {
    if (text.size() < 10 || text[4] != u'-' || text[7] != u'-')
        return false;
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    return year >= 1 && month >= 1 && day >= 1 && QDate::isValid(year, month, day);
}

// "yyyy-MM-dd HH:mm:ss" followed by `fraction` characters of fraction (".zzz") or nothing.
bool isDateTime(QStringView text, int fraction) {
    if (text.size() < 19 + fraction || !startsWithDate(text) || text[10] != u' ' ||
        text[13] != u':' || text[16] != u':')
        return false;
    const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2),
              second = digitsAt(text, 17, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    return fraction == 0 || (text[19] == u'.' && digitsAt(text, 20, fraction - 1) >= 0);
}

void separate(QString& column) {
    column += column.isEmpty() ? u'{' : u',';
}

void appendNumber(QString& column, qint64 value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    column += QLatin1StringView(digits, end);
}

// The shortest text that reads back as the same double.
void appendWeight(QString& column, const std::optional<double>& weight) {
    if (!weight || std::isnan(*weight)) {
        column += QLatin1StringView("NULL");
    } else if (std::isinf(*weight)) {
        column += *weight > 0 ? QLatin1StringView("Infinity") : QLatin1StringView("-Infinity");
    } else {
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, *weight).ptr;
        column += QLatin1StringView(digits, end);
    }
}

// A checked text goes quoted as it is: only digits, '-', ':', '.', '+' and a space, nothing that
// needs escaping in an array literal.
void appendChecked(QString& column, bool valid, QStringView text, qsizetype length,
                   QLatin1StringView suffix = {}) {
    if (!valid) {
        column += QLatin1StringView("NULL");
        return;
    }
    column += u'"';
    column += text.left(length);
    column += suffix;
    column += u'"';
}

} // namespace

QString CentralRowArrays::timestampText(const QString& text) {
    return isDateTime(text, 0) ? text.left(19) : QString();
}

QString CentralRowArrays::dateText(const QString& text) {
    return startsWithDate(text) ? text.left(10) : QString();
}

QString CentralRowArrays::changedAtText(const QString& text) {
    return isDateTime(text, 4) ? text.left(23) + QStringLiteral("+00") : QString();
}

void CentralRowArrays::add(const OutboxEntry& e) {
    for (QString& column : m_columns)
        separate(column);
    appendNumber(m_columns[0], e.rowId);
    appendNumber(m_columns[1], e.ID);
    appendChecked(m_columns[2], isDateTime(e.DateTime, 0), e.DateTime, 19);
    appendWeight(m_columns[3], e.Weight);
    appendNumber(m_columns[4], e.Component);
    appendChecked(m_columns[5], startsWithDate(e.CompDateTime), e.CompDateTime, 10);
    appendChecked(m_columns[6], isDateTime(e.changedAt, 4), e.changedAt, 23,
                  QLatin1StringView("+00"));
    appendNumber(m_columns[7], e.seq);
    ++m_rows;
}

QStringList CentralRowArrays::arrays() const {
    QStringList result;
    for (const QString& column : m_columns)
        result << (column.isEmpty() ? QStringLiteral("{}") : column + u'}');
    return result;
}
