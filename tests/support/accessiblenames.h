#pragma once

// What a screen reader announces a control by, and the program's windows' controls that it would
// announce by nothing (or by their group's title, which names no control of its own) or could not
// act on.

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

// A control that is there to be acted on by its kind: a button of any sort, a check box, a tab, a
// link. While enabled it must offer its action (press, toggle, show its menu) to a client, or a
// screen reader user cannot use it at all.
inline bool isActedOnByKind(QAccessibleInterface* control) {
    switch (control->role()) {
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonDropGrid:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PageTab:
    case QAccessible::Link:
        return true;
    default:
        return false;
    }
}

inline bool offersAction(QAccessibleInterface* control) {
    QAccessibleActionInterface* actions = control->actionInterface();
    return actions && !actions->actionNames().isEmpty();
}

// A control a screen reader lets the operator reach or act on: it takes focus, it offers an
// action (press, toggle, ...), or it is a button or the like that should offer one.
inline bool isActionable(QAccessibleInterface* control) {
    return control->state().focusable || offersAction(control) || isActedOnByKind(control);
}

// What the walk of a window found: "window: control" for each control a screen reader would
// announce by no name, and for each that it could not act on.
struct Findings {
    QStringList unnamed;
    QStringList withoutAction;
    int reached = 0; // the controls walked
};

inline void collect(QAccessibleInterface* control, const QString& window, Findings& found,
                    int depth = 0) {
    if (!control || !control->isValid() || depth > 40 || control->state().invisible ||
        isWalkedPast(control))
        return;
    if (depth > 0 && isActionable(control)) {
        ++found.reached;
        if (control->text(QAccessible::Name).trimmed().isEmpty())
            found.unnamed << window + QStringLiteral(": ") + describe(control);
        if (isActedOnByKind(control) && !control->state().disabled && !offersAction(control))
            found.withoutAction << window + QStringLiteral(": ") + describe(control);
    }
    for (int i = 0; i < control->childCount(); ++i)
        collect(control->child(i), window, found, depth + 1);
}

// Walks `window` (shown) as the accessibility tree gives it, which is what assistive tools see:
// the parts of compound controls (a spin box's editor, a combo box's list) and Qt's own dialogs
// included.
inline Findings walk(QWidget* window) {
    Findings found;
    collect(QAccessible::queryAccessibleInterface(window), describe(window), found);
    return found;
}

} // namespace AccessibleNames
