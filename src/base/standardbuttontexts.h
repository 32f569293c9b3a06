#pragma once

#include <QTranslator>

// The texts of Qt's standard buttons (message boxes, button boxes) in the program's Russian, with
// the Cyrillic "ОК" of the program's own dialogs. Qt asks the platform theme for them, which asks
// the installed translators; this one answers those questions alone and leaves every other text
// to the translators installed before it.
class StandardButtonTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return false; }
};
