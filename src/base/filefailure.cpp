#include "base/filefailure.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace FileFailure {

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

struct Ancestry {
    QString existingFolder; // the nearest folder of the path that is there
    QString blockingFile;   // or the file that stands in its place
};

// Walks up from `folder` to the first part of the path that exists.
Ancestry nearestExisting(const QString& folder) {
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (true) {
        const QFileInfo info(path);
        if (info.exists())
            return info.isDir() ? Ancestry{path, {}} : Ancestry{{}, path};
        const QString up = info.dir().absolutePath();
        if (up == path)
            return {};
        path = up;
    }
}

} // namespace

Reason classify(const Facts& facts) {
    if (!facts.blockingFile.isEmpty())
        return Reason::FileInTheWay;
    if (facts.targetIsFolder)
        return Reason::FolderInTheWay;
    if (!facts.missingFolder.isEmpty())
        return Reason::FolderMissing;
    if (facts.notForFiles)
        return Reason::NotForFiles;
    if (facts.readOnlyVolume)
        return Reason::ReadOnlyVolume;
    if (facts.volumeFull)
        return Reason::DiskFull;
    if (!facts.writable)
        return Reason::NoPermission;
    if (!facts.readable)
        return Reason::NoReadPermission;
    return Reason::Unknown;
}

Facts probe(const QString& path, Operation operation, QFileDevice::FileError error) {
    Facts facts;
    const QFileInfo target(path);
    const QString folder =
        operation == Operation::CreateFolder ? target.absoluteFilePath() : target.absolutePath();
    const Ancestry ancestry = nearestExisting(folder);
    if (!ancestry.blockingFile.isEmpty()) {
        facts.blockingFile = ancestry.blockingFile;
        return facts;
    }
    if (operation != Operation::CreateFolder) {
        facts.targetIsFolder = target.isDir();
        if (ancestry.existingFolder != QDir::cleanPath(folder))
            facts.missingFolder = folder;
    }
    if (ancestry.existingFolder.isEmpty())
        return facts;
    if (operation == Operation::ReadFile) {
        // Reading needs neither room nor a writable folder.
        facts.readable = target.isReadable();
        return facts;
    }

    const QStorageInfo volume(ancestry.existingFolder);
    facts.notForFiles = volume.isValid() && volume.bytesTotal() <= 0;
    facts.readOnlyVolume = volume.isValid() && volume.isReadOnly();
    facts.volumeFull = (volume.isValid() && !facts.notForFiles && volume.bytesAvailable() == 0) ||
                       (operation == Operation::WriteFile && error == QFileDevice::ResourceError);
    // A file is made, replaced (beside it, then renamed) or removed in its folder: the folder
    // must be writable, and a file that is there too, unless it goes.
    facts.writable = QFileInfo(ancestry.existingFolder).isWritable();
    if (operation == Operation::WriteFile && target.isFile())
        facts.writable = facts.writable && target.isWritable();
    return facts;
}

QString reasonText(Reason reason, const Facts& facts, const QString& systemMessage) {
    switch (reason) {
    case Reason::FileInTheWay:
        return QStringLiteral("на месте папки находится файл «%1»").arg(native(facts.blockingFile));
    case Reason::FolderInTheWay:
        return QStringLiteral("на месте файла находится папка");
    case Reason::FolderMissing:
        return QStringLiteral("папки «%1» нет").arg(native(facts.missingFolder));
    case Reason::NotForFiles:
        return QStringLiteral("в этом месте нельзя хранить файлы");
    case Reason::ReadOnlyVolume:
        return QStringLiteral("файловая система доступна только для чтения");
    case Reason::DiskFull:
        return QStringLiteral("диск заполнен");
    case Reason::NoPermission:
        return QStringLiteral("нет прав на запись");
    case Reason::NoReadPermission:
        return QStringLiteral("нет прав на чтение");
    case Reason::Unknown:
        break;
    }
    const QString message = systemMessage.trimmed();
    return message.isEmpty() ? QStringLiteral("причина неизвестна")
                             : QStringLiteral("ошибка системы (%1)").arg(message);
}

QString reasonFor(const QString& path, Operation operation, QFileDevice::FileError error,
                  const QString& systemMessage) {
    const Facts facts = probe(path, operation, error);
    return reasonText(classify(facts), facts, systemMessage);
}

QString reasonFor(const QFileDevice& file, const QString& path, Operation operation) {
    return reasonFor(path, operation, file.error(), file.errorString());
}

} // namespace FileFailure
