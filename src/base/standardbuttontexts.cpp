#include "base/standardbuttontexts.h"

#include <QHash>

#include <cstring>

namespace {

// Qt's own button texts, as its platform themes ask for them: the generic theme (Windows,
// offscreen, most desktops) without mnemonics but for Yes and No, the GNOME theme with them.
const QHash<QByteArray, QString>& buttonTexts() {
    static const QHash<QByteArray, QString> texts{
        {"OK", QStringLiteral("ОК")},
        {"&OK", QStringLiteral("&ОК")},
        {"Cancel", QStringLiteral("Отмена")},
        {"&Cancel", QStringLiteral("&Отмена")},
        {"Close", QStringLiteral("Закрыть")},
        {"&Close", QStringLiteral("&Закрыть")},
        {"Save", QStringLiteral("Сохранить")},
        {"&Save", QStringLiteral("&Сохранить")},
        {"Save All", QStringLiteral("Сохранить все")},
        {"Open", QStringLiteral("Открыть")},
        {"Yes", QStringLiteral("Да")},
        {"&Yes", QStringLiteral("&Да")},
        {"Yes to &All", QStringLiteral("Да для &всех")},
        {"No", QStringLiteral("Нет")},
        {"&No", QStringLiteral("&Нет")},
        {"N&o to All", QStringLiteral("Н&ет для всех")},
        {"Abort", QStringLiteral("Прервать")},
        {"Retry", QStringLiteral("Повторить")},
        {"Ignore", QStringLiteral("Пропустить")},
        {"Discard", QStringLiteral("Не сохранять")},
        {"Close without Saving", QStringLiteral("Закрыть без сохранения")},
        {"Help", QStringLiteral("Справка")},
        {"Apply", QStringLiteral("Применить")},
        {"Reset", QStringLiteral("Сбросить")},
        {"Restore Defaults", QStringLiteral("Восстановить по умолчанию")},
    };
    return texts;
}

} // namespace

QString StandardButtonTexts::translate(const char* context, const char* sourceText, const char*,
                                       int) const {
    if (!context || !sourceText)
        return {};
    if (std::strcmp(context, "QPlatformTheme") != 0 && std::strcmp(context, "QGnomeTheme") != 0)
        return {};
    return buttonTexts().value(QByteArray(sourceText));
}
