#include "base/eventlog.h"

#include "platform/textcodepage.h"

#include <QFile>
#include <QRegularExpression>

QString oneLogLine(const QString& message) {
    static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]"));
    if (!message.contains(lineBreak))
        return message;
    QStringList lines;
    for (const QString& line : message.split(lineBreak, Qt::SkipEmptyParts)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    return lines.join(QStringLiteral("; "));
}

QByteArray logEntry(const QDateTime& when, const QString& message) {
    const QString stamp = when.toString(QStringLiteral("'['dd.MM.yyyy HH:mm:ss']: '"));
    return TextCodePage::encode(stamp + oneLogLine(message) + QStringLiteral("\r\n"));
}

void WriteLog(const QString& path, const QDateTime& when, const QString& message) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(logEntry(when, message));
    file.flush();
    file.close();
}

void WriteLog(const QString& message) {
    WriteLog(QStringLiteral("log.txt"), QDateTime::currentDateTime(), message);
}
