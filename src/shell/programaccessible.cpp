#include "shell/programaccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QMenu>
#include <QPointer>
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

// A menu entry that may tell why it is disabled: the refusal ActionRights keeps in its
// "accessibleDescription" property is its description. Qt's own entry has no description at
// all; the rest is what an entry is to a screen reader: its name, its shortcut, its state, a press.
class DescribedEntryAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit DescribedEntryAccessible(QAction* action)
        : m_action(action) {}

    bool isValid() const override { return m_action && owner(); }
    QObject* object() const override { return m_action; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(owner());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return QString(m_action->text()).remove(u'&');
        case QAccessible::Description:
            return m_action->property("accessibleDescription").toString();
        case QAccessible::Accelerator:
            return m_action->shortcut().toString();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        QWidget* widget = owner();
        QRect area;
        if (auto* menu = qobject_cast<QMenu*>(widget))
            area = menu->actionGeometry(m_action);
        return widget ? area.translated(widget->mapToGlobal(QPoint(0, 0))) : area;
    }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        QWidget* widget = owner();
        state.invisible = !widget || !widget->isVisible() || !m_action->isVisible();
        if (auto* menu = qobject_cast<QMenu*>(widget))
            state.focused = menu->activeAction() == m_action;
        state.disabled = !m_action->isEnabled();
        state.checkable = m_action->isCheckable();
        state.checked = m_action->isChecked();
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && m_action->isEnabled())
            m_action->trigger();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // The menu that shows the entry: the open one when it is in several.
    QWidget* owner() const {
        if (!m_action)
            return nullptr;
        QMenu* first = nullptr;
        for (QObject* shown : m_action->associatedObjects()) {
            auto* menu = qobject_cast<QMenu*>(shown);
            if (menu && menu->isVisible())
                return menu;
            if (menu && !first)
                first = menu;
        }
        return first;
    }

    QPointer<QAction> m_action;
};

QAccessibleInterface* programAccessible(const QString& className, QObject* object) {
    if (auto* action = qobject_cast<QAction*>(object)) {
        return className == QLatin1String("QAction") &&
                       action->property("accessibleDescription").isValid() && !action->menu()
                   ? new DescribedEntryAccessible(action)
                   : nullptr;
    }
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
