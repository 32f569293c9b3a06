#include "reports/csvformat.h"

#include "weighings/weighingsformat.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace Csv {

namespace {

void separate(QByteArray& out, bool first) {
    if (!first)
        out.append(Separator);
}

// A number with a decimal comma goes in quotes: a spreadsheet that splits on commas as well (what
// LibreOffice's import ticks when it has no choice of its own) would cut it in two, and a quoted
// number still reads as a number in LibreOffice and in Excel.
void appendDecimal(QByteArray& out, const char* digits, qsizetype size) {
    const bool quoted = std::memchr(digits, ',', size) != nullptr;
    if (quoted)
        out.append('"');
    out.append(digits, size);
    if (quoted)
        out.append('"');
}

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// "yyyy-MM-dd HH:mm:ss", digits where the digits go.
bool isStoredDateTime(QStringView text) {
    if (text.size() != 19 || text[4] != u'-' || text[7] != u'-' || text[10] != u' ' ||
        text[13] != u':' || text[16] != u':')
        return false;
    for (const int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        if (!isDigit(text[i]))
            return false;
    }
    return true;
}

} // namespace

QByteArray byteOrderMark() {
    return QByteArrayLiteral("\xEF\xBB\xBF");
}

void endLine(QByteArray& out) {
    out.append("\r\n", 2);
}

void appendText(QByteArray& out, QStringView text, bool first) {
    separate(out, first);
    // Commas and tabs too: a spreadsheet may split on those as well.
    const bool quoted = text.contains(u';') || text.contains(u',') || text.contains(u'\t') ||
                        text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r');
    if (!quoted) {
        out.append(text.toUtf8());
        return;
    }
    out.append('"');
    out.append(text.toString().replace(u'"', QStringLiteral("\"\"")).toUtf8());
    out.append('"');
}

void appendInteger(QByteArray& out, qint64 value, bool first) {
    separate(out, first);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end - digits);
}

void appendNumber(QByteArray& out, double value, bool first) {
    separate(out, first);
    if (std::isnan(value))
        return;
    if (std::isinf(value)) {
        out.append(value < 0 ? "-inf" : "inf");
        return;
    }
    // The terminal's weights are singles widened to double: the single's shortest form is the
    // value the terminal meant, and reads back as the same double once narrowed and widened.
    const auto single = static_cast<float>(value);
    char digits[400];
    const std::to_chars_result written =
        static_cast<double>(single) == value
            ? std::to_chars(digits, digits + sizeof digits, single, std::chars_format::fixed)
            : std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
    for (char* c = digits; c != written.ptr; ++c) {
        if (*c == '.')
            *c = ',';
    }
    appendDecimal(out, digits, written.ptr - digits);
}

void appendSum(QByteArray& out, const WeightSum& sum, bool first) {
    if (!sum.fits) {
        appendNumber(out, sum.total, first);
        return;
    }
    separate(out, first);
    const QByteArray digits = fixedPointText(sum.tenThousandths, u',').toLatin1();
    appendDecimal(out, digits.constData(), digits.size());
}

void appendStoredDateTime(QByteArray& out, QStringView stored, bool first) {
    if (!isStoredDateTime(stored)) {
        appendText(out, stored, first);
        return;
    }
    separate(out, first);
    const char16_t* s = stored.utf16();
    const char text[19] = {char(s[8]),  char(s[9]),  '.',         char(s[5]), char(s[6]),
                           '.',         char(s[0]),  char(s[1]),  char(s[2]), char(s[3]),
                           ' ',         char(s[11]), char(s[12]), ':',        char(s[14]),
                           char(s[15]), ':',         char(s[17]), char(s[18])};
    out.append(text, sizeof text);
}

QByteArray textLine(const QStringList& fields) {
    QByteArray line;
    for (qsizetype i = 0; i < fields.size(); ++i)
        appendText(line, fields.at(i), i == 0);
    endLine(line);
    return line;
}

} // namespace Csv
