#include "platform/systemautorun.h"

#include <QDir>
#include <QFileInfo>

namespace {

// A value of type string in a desktop entry: backslash and the control characters escaped, a
// leading blank kept.
QString entryString(const QString& value) {
    QString text;
    for (const QChar c : value) {
        if (c == u'\\')
            text += QStringLiteral("\\\\");
        else if (c == u'\n')
            text += QStringLiteral("\\n");
        else if (c == u'\t')
            text += QStringLiteral("\\t");
        else if (c == u'\r')
            text += QStringLiteral("\\r");
        else
            text += c;
    }
    if (text.startsWith(u' '))
        text.replace(0, 1, QStringLiteral("\\s"));
    return text;
}

// One argument of Exec=: in double quotes, with ", `, $ and \ escaped inside them and % doubled
// (a field code otherwise); the string escapes then apply on top, as the format reads them first.
QString execArgument(const QString& argument) {
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    return entryString(u'"' + quoted + u'"');
}

} // namespace

SystemAutorun::SystemAutorun(QString programFile, QString comment)
    : m_programFile(std::move(programFile))
    , m_comment(std::move(comment)) {}

QString SystemAutorun::autostartFolder() {
    const QString moved = qEnvironmentVariable(FolderVariable);
    return moved.isEmpty() ? QStringLiteral("/etc/xdg/autostart") : moved;
}

QString SystemAutorun::entryFile() {
    return QDir(autostartFolder()).filePath(QStringLiteral("KDM.desktop"));
}

QString SystemAutorun::desktopEntryText(const QString& programFile, const QString& comment) {
    const QFileInfo program(programFile);
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=KDM\n"
                          "Comment=%1\n"
                          "Exec=%2\n"
                          "Path=%3\n"
                          "Terminal=false\n")
        .arg(entryString(comment), execArgument(program.absoluteFilePath()),
             entryString(program.absolutePath()));
}
