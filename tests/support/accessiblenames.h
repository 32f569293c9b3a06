#pragma once

// What a screen reader announces a control by, and the program's windows' controls that it would
// announce by nothing (or by their group's title, which names no control of its own).

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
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

// "window: control" for every interactive control of `window` without a name, hidden windows
// included: what would show when the window is shown.
inline QStringList unnamedControls(QWidget* window) {
    QStringList unnamed;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->window() != window || !widget->isVisibleTo(window) || !isInteractive(widget) ||
            isPartOfAControl(widget, window))
            continue;
        if (nameOf(widget).isEmpty())
            unnamed << describe(window) + QStringLiteral(": ") + describe(widget);
    }
    return unnamed;
}

// The windows the program makes, of its own classes, and the Qt windows it fills itself (boxes,
// plain dialogs, the progress window); Qt's complete dialogs (file, font, print) are Qt's.
inline bool isProgramWindow(const QWidget* window) {
    const QString className = QString::fromLatin1(window->metaObject()->className());
    static const QStringList filledByTheProgram{
        QStringLiteral("QMessageBox"), QStringLiteral("QDialog"), QStringLiteral("QProgressDialog"),
        QStringLiteral("QInputDialog"), QStringLiteral("QWidget")};
    return !className.startsWith(u'Q') || filledByTheProgram.contains(className);
}

} // namespace AccessibleNames
