#pragma once

// Reads a CSV file the way a spreadsheet with Russian regional settings does: UTF-8 after its
// byte-order mark, ";" between fields, quoted fields with doubled quotes, CR LF line ends, numbers
// with a decimal comma and dates as dd.MM.yyyy HH:mm:ss. It can also split the way LibreOffice's
// text import does when it has no choice of its own: on tab, comma and semicolon alike.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

namespace CsvReader {

// The separators ";" alone, and LibreOffice's default choice.
inline const QString Semicolon = QStringLiteral(";");
inline const QString TabCommaSemicolon = QStringLiteral("\t,;");

// The lines of the file, each split into its fields at any of `separators` outside quotes;
// nothing when the file is not well formed (no byte-order mark, a quote left open, a line not
// ended by CR LF).
inline std::optional<QList<QStringList>> parse(const QByteArray& bytes,
                                               const QString& separators = Semicolon) {
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return std::nullopt;
    const QString text = QString::fromUtf8(bytes.mid(3));
    QList<QStringList> lines;
    QStringList fields;
    QString field;
    bool quoted = false;
    bool fieldStarted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"' && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
        } else if (separators.contains(c)) {
            fields << field;
            field.clear();
            fieldStarted = false;
        } else if (c == u'\r') {
            if (i + 1 >= text.size() || text.at(i + 1) != u'\n')
                return std::nullopt;
            ++i;
            fields << field;
            lines << fields;
            fields.clear();
            field.clear();
            fieldStarted = false;
        } else if (c == u'\n') {
            return std::nullopt;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (quoted || fieldStarted || !fields.isEmpty())
        return std::nullopt;
    return lines;
}

// A number as a Russian spreadsheet reads it: decimal comma, no point, no exponent.
inline std::optional<double> number(const QString& field) {
    if (field.contains(u'.') || field.contains(u'e', Qt::CaseInsensitive))
        return std::nullopt;
    bool ok = false;
    const double value = QLocale(QLocale::Russian, QLocale::Russia).toDouble(field, &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

inline QDateTime dateTime(const QString& field) {
    return QDateTime::fromString(field, QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

} // namespace CsvReader
