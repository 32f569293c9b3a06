#pragma once

class QString;
class QTranslator;

// Qt's own texts (the file, print and page dialogs, the preview) in Russian: the copy in
// translations/ beside the program (the Windows package carries it there) first, else Qt's own
// folder (Debian's qt6-translations-l10n). False when neither has them: Qt's texts stay English.
bool loadQtRussianTexts(QTranslator& translator, const QString& programFolder);
