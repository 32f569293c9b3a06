#include "shell/autorunregistration.h"

#include "base/filefailure.h"
#include "shell/appinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace {

#ifdef Q_OS_WIN
const QString RunKey =
    QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString RunValue = QStringLiteral("KDM");
#endif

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

QString nativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

} // namespace

AutorunRegistration::AutorunRegistration(QString programFile)
    : m_programFile(std::move(programFile)) {}

QString AutorunRegistration::autostartFolder() {
    const QString moved = qEnvironmentVariable(FolderVariable);
    return moved.isEmpty() ? QStringLiteral("/etc/xdg/autostart") : moved;
}

QString AutorunRegistration::entryFile() {
    return QDir(autostartFolder()).filePath(QStringLiteral("KDM.desktop"));
}

QString AutorunRegistration::desktopEntryText(const QString& programFile) {
    const QFileInfo program(programFile);
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=KDM\n"
                          "Comment=%1\n"
                          "Exec=%2\n"
                          "Path=%3\n"
                          "Terminal=false\n")
        .arg(entryString(AppInfo::ProductDescription), execArgument(program.absoluteFilePath()),
             entryString(program.absolutePath()));
}

#ifdef Q_OS_WIN

QString AutorunRegistration::apply(bool on) const {
    QSettings run(RunKey, QSettings::NativeFormat);
    if (on)
        run.setValue(RunValue, u'"' + nativePath(m_programFile) + u'"');
    else
        run.remove(RunValue);
    run.sync();
    if (run.status() == QSettings::NoError && run.contains(RunValue) == on)
        return {};
    return QStringLiteral("Не удалось %1 значение \"KDM\" в разделе реестра \"%2\": нет доступа "
                          "(нужны права администратора).")
        .arg(on ? QStringLiteral("записать") : QStringLiteral("удалить"), RunKey);
}

bool AutorunRegistration::isRegistered() const {
    return QSettings(RunKey, QSettings::NativeFormat).contains(RunValue);
}

#else

QString AutorunRegistration::apply(bool on) const {
    const QString file = entryFile();
    if (!on) {
        QFile entry(file);
        if (!entry.exists() || entry.remove())
            return {};
        return QStringLiteral("Не удалось удалить файл автозапуска \"%1\": %2.")
            .arg(nativePath(file),
                 FileFailure::reasonFor(entry, file, FileFailure::Operation::RemoveFile));
    }
    if (!QDir().mkpath(autostartFolder()))
        return QStringLiteral("Не удалось создать папку автозапуска \"%1\": %2.")
            .arg(nativePath(autostartFolder()),
                 FileFailure::reasonFor(autostartFolder(), FileFailure::Operation::CreateFolder,
                                        QFileDevice::UnspecifiedError, QString()));
    QSaveFile entry(file);
    const QByteArray text = desktopEntryText(m_programFile).toUtf8();
    if (!entry.open(QIODevice::WriteOnly) || entry.write(text) != text.size() || !entry.commit())
        return QStringLiteral("Не удалось записать файл автозапуска \"%1\": %2.")
            .arg(nativePath(file), FileFailure::reasonFor(entry, file));
    return {};
}

bool AutorunRegistration::isRegistered() const {
    return QFileInfo::exists(entryFile());
}

#endif
