#include "shell/qttexts.h"

#include <QDir>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

bool loadQtRussianTexts(QTranslator& translator, const QString& programFolder) {
    const QString name = QStringLiteral("qtbase_ru");
    return translator.load(name, QDir(programFolder).filePath(QStringLiteral("translations"))) ||
           translator.load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}
