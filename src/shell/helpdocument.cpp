#include "shell/helpdocument.h"

#include <QDir>
#include <QFileInfo>

QString helpDocument(const QString& currentDirectory, const QString& guideFile) {
    const QFileInfo chm(QDir(currentDirectory).filePath(QStringLiteral("readme.chm")));
    if (chm.isFile())
        return chm.absoluteFilePath();
    if (!guideFile.isEmpty() && QFileInfo(guideFile).isFile())
        return QFileInfo(guideFile).absoluteFilePath();
    return {};
}
