#pragma once

#include "weighings/weightsum.h"

#include <QByteArray>
#include <QStringList>
#include <QStringView>

// The CSV files the program writes, made to open as columns of numbers and dates in LibreOffice
// Calc and in Excel with Russian regional settings: UTF-8 with a byte-order mark (so Excel reads
// the Cyrillic titles), fields separated by ";" (the Russian list separator), a decimal comma, no
// thousands separator, dates as dd.MM.yyyy HH:mm:ss, lines ended by CR LF. Fields that hold a
// separator, a comma, a tab, a quote or a line break are quoted, their quotes doubled; so is every
// number with a decimal comma, so that a spreadsheet that splits on commas and tabs as well
// (LibreOffice's text import, when it has no choice of its own, ticks all three) still sees the
// same columns.
namespace Csv {

inline constexpr char Separator = ';';

QByteArray byteOrderMark();
// Ends a line: the last field is followed by CR LF.
void endLine(QByteArray& out);

// Each append writes one field, with the separator in front of every field but a line's first:
// `first` says which it is.
void appendText(QByteArray& out, QStringView text, bool first = false);
void appendInteger(QByteArray& out, qint64 value, bool first = false);
// The shortest decimal that reads back as the same value, without an exponent: a weight the
// terminal sent as a single is written as that single ("0,1" in its quotes, not 0,100000001490116).
// NaN (no weight) gives an empty field; infinities give the text "inf" or "-inf".
void appendNumber(QByteArray& out, double value, bool first = false);
// A sum: its fixed-point value, or its floating one when it does not fit the fixed point.
void appendSum(QByteArray& out, const WeightSum& sum, bool first = false);
// A date-time as the table keeps it ("yyyy-MM-dd HH:mm:ss") written as "dd.MM.yyyy HH:mm:ss";
// any other text is written as it is.
void appendStoredDateTime(QByteArray& out, QStringView stored, bool first = false);

// One line of text fields.
QByteArray textLine(const QStringList& fields);

} // namespace Csv
