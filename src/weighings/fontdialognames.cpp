#include "weighings/fontdialognames.h"

#include <QAbstractItemView>
#include <QFontDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <map>

void nameFontDialogParts(QFontDialog& fonts) {
    const auto* grid = fonts.findChild<QGridLayout*>();
    if (!grid)
        return;
    // The dialog's grid has a column per choice: its label on top, the field, then the list.
    std::map<int, QString> names;
    std::map<int, QList<QWidget*>> parts;
    for (int i = 0; i < grid->count(); ++i) {
        QWidget* widget = grid->itemAt(i)->widget();
        if (!widget)
            continue;
        int row = 0;
        int column = 0;
        int rows = 0;
        int columns = 0;
        grid->getItemPosition(i, &row, &column, &rows, &columns);
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            names[column] = label->text().remove(u'&').trimmed();
        else if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractItemView*>(widget))
            parts[column].append(widget);
    }
    for (const auto& [column, widgets] : parts) {
        const auto name = names.find(column);
        if (name == names.end() || name->second.isEmpty())
            continue;
        for (QWidget* widget : widgets)
            if (widget->accessibleName().isEmpty())
                widget->setAccessibleName(name->second);
    }
}
