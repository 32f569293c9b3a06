#include "platform/systemautorun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

std::optional<SystemAutorun::Failure> SystemAutorun::apply(bool on) const {
    using Step = Failure::Step;
    const QString file = entryFile();
    if (!on) {
        QFile entry(file);
        if (!entry.exists() || entry.remove())
            return std::nullopt;
        return Failure{Step::RemoveEntry, file, entry.error(), entry.errorString()};
    }
    if (!QDir().mkpath(autostartFolder()))
        return Failure{Step::CreateFolder, autostartFolder(), QFileDevice::UnspecifiedError, {}};
    QSaveFile entry(file);
    const QByteArray text = desktopEntryText(m_programFile, m_comment).toUtf8();
    if (!entry.open(QIODevice::WriteOnly) || entry.write(text) != text.size() || !entry.commit())
        return Failure{Step::WriteEntry, file, entry.error(), entry.errorString()};
    return std::nullopt;
}

bool SystemAutorun::isRegistered() const {
    return QFileInfo::exists(entryFile());
}
