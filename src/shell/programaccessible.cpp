#include "shell/programaccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QMenu>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

namespace {

// A tool button whose menu comes with its action (the toolbar's "Печать"). Qt's own interface
// looks for a menu set on the button itself, finds none, and with the menu opening on a press it
// offers no action at all: a client could neither press the button nor open its menu.
class MenuButtonAccessible : public QAccessibleWidget {
public:
    explicit MenuButtonAccessible(QToolButton* button)
        : QAccessibleWidget(button, QAccessible::ButtonMenu) {}

    QAccessible::Role role() const override {
        return button()->popupMode() == QToolButton::DelayedPopup ? QAccessible::ButtonDropDown
                                                                  : QAccessible::ButtonMenu;
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.hasPopup = true;
        state.pressed = button()->isDown();
        return state;
    }
    QStringList actionNames() const override {
        if (!button()->isEnabled())
            return {};
        return {showMenuAction(), pressAction()};
    }
    void doAction(const QString& name) override {
        if (!button()->isEnabled())
            return;
        // A press opens the menu where the button's whole face does. Queued: the menu runs an
        // event loop of its own, and the client's call returns first.
        if (name == showMenuAction() ||
            (name == pressAction() && button()->popupMode() == QToolButton::InstantPopup))
            QMetaObject::invokeMethod(button(), &QToolButton::showMenu, Qt::QueuedConnection);
        else if (name == pressAction())
            button()->click();
    }

private:
    QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
};

// A lamp of "Состояние входов/выходов", read as a text whose name tells the lamp and its state
// ("Вход 3: включен"). Qt's indicator role is one that Linux's AT-SPI bridge does not carry (a
// screen reader says "unknown"); a static text both it and Windows' UI Automation carry. The
// tooltip, the lamp's number alone, is not read once more as its description.
class LampAccessible : public QAccessibleWidget {
public:
    explicit LampAccessible(QWidget* lamp)
        : QAccessibleWidget(lamp, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Description ? widget()->accessibleDescription()
                                             : QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* programAccessible(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    static const QStringList windows{QStringLiteral("TConsoleForm"), QStringLiteral("TSummaryForm"),
                                     QStringLiteral("TComponentsChart"),
                                     QStringLiteral("TAuditLogForm")};
    if (widget->isWindow() && windows.contains(className))
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String("QFrame") && widget->property("lamp").toBool())
        return new LampAccessible(widget);
    if (auto* button = qobject_cast<QToolButton*>(widget);
        button && className == QLatin1String("QToolButton") && !button->menu() &&
        button->defaultAction() && button->defaultAction()->menu())
        return new MenuButtonAccessible(button);
    return nullptr;
}

} // namespace

void installProgramAccessibility() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(programAccessible);
}
