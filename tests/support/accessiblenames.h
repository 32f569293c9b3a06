#pragma once

// What a screen reader announces a control by, and the program's windows' controls that it would
// announce by nothing (or by their group's title, which names no control of its own).

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QStringList>
#include <QTabBar>
#include <QWidget>

namespace AccessibleNames {

inline QString withoutMnemonic(QString text) {
    return text.remove(QRegularExpression(QStringLiteral("&(?!&)"))).trimmed();
}

// The name a client is given: the name set on the control, the text of a label whose buddy it is
// (a label beside it in the same parent, as Qt looks for it), or the control's own text.
inline QString nameOf(const QWidget* widget) {
    if (!widget->accessibleName().trimmed().isEmpty())
        return widget->accessibleName().trimmed();
    if (const QWidget* parent = widget->parentWidget()) {
        for (const QObject* sibling : parent->children()) {
            const auto* label = qobject_cast<const QLabel*>(sibling);
            if (label && label->buddy() == widget && !withoutMnemonic(label->text()).isEmpty())
                return withoutMnemonic(label->text());
        }
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return withoutMnemonic(button->text());
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text().trimmed();
    return {};
}

// A part of a compound control (a spin box's editor, a combo box's list, a tab bar's scroll
// buttons) or one of Qt's own helpers: the control it belongs to is what gets the name.
inline bool isPartOfAControl(const QWidget* widget, const QWidget* window) {
    if (widget->focusProxy() || widget->objectName().startsWith(QLatin1String("qt_")))
        return true;
    for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
        if (qobject_cast<const QAbstractSpinBox*>(up) || qobject_cast<const QComboBox*>(up) ||
            qobject_cast<const QTabBar*>(up))
            return true;
    }
    return false;
}

// A control the operator reaches with Tab or clicks: every button (tool buttons take no focus)
// and every widget that takes focus by Tab.
inline bool isInteractive(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) ||
           (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

inline QString describe(const QWidget* widget) {
    const QString name = widget->objectName();
    return QString::fromLatin1(widget->metaObject()->className()) +
           (name.isEmpty() ? QString() : u' ' + name);
}

inline QString describe(QAccessibleInterface* control) {
    const QObject* object = control->object();
    QString text =
        QString::fromLatin1(QAccessible::staticMetaObject
                                .enumerator(QAccessible::staticMetaObject.indexOfEnumerator("Role"))
                                .valueToKey(control->role()));
    if (object) {
        text += u' ' + QString::fromLatin1(object->metaObject()->className());
        if (!object->objectName().isEmpty())
            text += u' ' + object->objectName();
    }
    return text;
}

// What assistive tools leave alone: the items inside a list, table or tree (the view is named and
// its items carry their own text), and scroll bars, which every scrolled control has.
inline bool isWalkedPast(QAccessibleInterface* control) {
    switch (control->role()) {
    case QAccessible::ScrollBar:
    case QAccessible::Cell:
    case QAccessible::ListItem:
    case QAccessible::TreeItem:
    case QAccessible::Row:
    case QAccessible::RowHeader:
    case QAccessible::ColumnHeader:
        return true;
    default:
        return false;
    }
}

// A control a screen reader lets the operator reach or act on: it takes focus, or it offers an
// action (press, toggle, ...).
inline bool isActionable(QAccessibleInterface* control) {
    if (control->state().focusable)
        return true;
    QAccessibleActionInterface* actions = control->actionInterface();
    return actions && !actions->actionNames().isEmpty();
}

inline void collectUnnamed(QAccessibleInterface* control, const QString& window,
                           QStringList& unnamed, int& actionable, int depth = 0) {
    if (!control || !control->isValid() || depth > 40 || control->state().invisible ||
        isWalkedPast(control))
        return;
    if (depth > 0 && isActionable(control)) {
        ++actionable;
        if (control->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << window + QStringLiteral(": ") + describe(control);
    }
    for (int i = 0; i < control->childCount(); ++i)
        collectUnnamed(control->child(i), window, unnamed, actionable, depth + 1);
}

// "window: control" for every control of `window` that a screen reader reaches or acts on and
// would announce by no name, as the accessibility tree (what assistive tools see) gives them:
// the parts of compound controls (a spin box's editor, a combo box's list) and Qt's own dialogs
// included. `window` is shown.
// `actionable`, when given, counts the controls walked.
inline QStringList unnamedControls(QWidget* window, int* actionable = nullptr) {
    QStringList unnamed;
    int count = 0;
    collectUnnamed(QAccessible::queryAccessibleInterface(window), describe(window), unnamed, count);
    if (actionable)
        *actionable = count;
    return unnamed;
}

} // namespace AccessibleNames
