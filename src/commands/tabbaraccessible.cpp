/*
 * Gives each QTabBar a screen-reader interface: install() registers a factory, and the factory
 * answers every QTabBar with a TabBarAccessible. That interface makes one TabAccessible per tab
 * index when first asked for it. It registers the tab with QAccessible, keeps the returned id in
 * m_tabs, and deletes the tab interfaces in its destructor. A tab keeps no state of its own: each
 * query reads the bar through a QPointer, so a destroyed bar or a removed tab leaves the tab
 * invalid rather than dangling. The current tab reads as selected, and the tab's press action
 * makes it current.
 */
#include "commands/tabbaraccessible.h"

#include <QPointer>
#include <QTabBar>

namespace {

// One tab of a bar: it has no widget of its own.
class TabAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TabAccessible(QTabBar* bar, int index)
        : m_bar(bar)
        , m_index(index) {}

    int index() const { return m_index; }
    const QTabBar* bar() const { return m_bar; }

    // The index is never negative here, because child() creates a tab only for 0..count-1. A tab
    // removed after its interface was cached fails the count test, and every query then answers
    // empty or invalid.
    bool isValid() const override { return m_bar && m_index < m_bar->count(); }
    // The tab has no QObject, so it is reached only through the bar's child() and the id kept in
    // m_tabs.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_bar ? m_bar->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(m_bar.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return {};
        switch (t) {
        case QAccessible::Name: {
            const QString name = m_bar->accessibleTabName(m_index);
            // A name set with setAccessibleTabName wins. Otherwise the visible text is used with
            // its mnemonic ampersands removed, so "&File" is read as "File".
            return name.isEmpty() ? QString(m_bar->tabText(m_index)).remove(u'&') : name;
        }
        case QAccessible::Description:
            return m_bar->tabToolTip(m_index);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid())
            return {};
        const QRect tab = m_bar->tabRect(m_index);
        // tabRect is in the bar's coordinates, while screen readers expect global screen
        // coordinates.
        return {m_bar->mapToGlobal(tab.topLeft()), tab.size()};
    }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        // Selected follows the current tab even when the bar lacks focus; focused needs both.
        const bool current = m_bar->currentIndex() == m_index;
        s.selectable = true;
        s.selected = current;
        s.focusable = true;
        s.focused = current && m_bar->hasFocus();
        s.disabled = !m_bar->isEnabled() || !m_bar->isTabEnabled(m_index);
        s.invisible = !m_bar->isVisible() || !m_bar->isTabVisible(m_index);
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The tab exposes the action interface only; every other interface type yields null.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // A disabled tab cannot be pressed. setCurrentIndex emits currentChanged just as a click
        // would.
        if (name == pressAction() && isValid() && m_bar->isTabEnabled(m_index))
            m_bar->setCurrentIndex(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QTabBar> m_bar;
    int m_index;
};

QAccessibleInterface* tabBarFactory(const QString& className, QObject* object) {
    // Any other class name returns null, so Qt goes on to the next factory.
    if (className != QLatin1String("QTabBar"))
        return nullptr;
    auto* bar = qobject_cast<QTabBar*>(object);
    return bar ? new TabBarAccessible(bar) : nullptr;
}

} // namespace

TabBarAccessible::TabBarAccessible(QTabBar* bar)
    : QAccessibleWidget(bar, QAccessible::PageTabList) {}

TabBarAccessible::~TabBarAccessible() {
    // Ids registered in child() are deleted here, together with their tab interfaces.
    for (const QAccessible::Id id : std::as_const(m_tabs))
        QAccessible::deleteAccessibleInterface(id);
}

void TabBarAccessible::install() {
    // Qt asks the factories installed last first, so this one comes before Qt's own.
    QAccessible::removeFactory(tabBarFactory);
    QAccessible::installFactory(tabBarFactory);
}

QTabBar* TabBarAccessible::tabBar() const {
    return qobject_cast<QTabBar*>(object());
}

int TabBarAccessible::childCount() const {
    return tabBar() ? tabBar()->count() : 0;
}

QAccessibleInterface* TabBarAccessible::child(int index) const {
    if (index < 0 || index >= childCount())
        return nullptr;
    // A tab is reused per index, so Qt sees the same object and id each time it asks.
    if (const auto id = m_tabs.constFind(index); id != m_tabs.constEnd())
        return QAccessible::accessibleInterface(*id);
    auto* tab = new TabAccessible(tabBar(), index);
    m_tabs.insert(index, QAccessible::registerAccessibleInterface(tab));
    return tab;
}

int TabBarAccessible::indexOfChild(const QAccessibleInterface* child) const {
    // The role check comes first, so dynamic_cast runs only on interfaces that claim to be a tab.
    const auto* tab = child && child->role() == QAccessible::PageTab
                          ? dynamic_cast<const TabAccessible*>(child)
                          : nullptr;
    // A tab belonging to another bar is not our child, even when its index matches.
    return tab && tab->bar() == tabBar() ? tab->index() : -1;
}

QAccessibleInterface* TabBarAccessible::childAt(int x, int y) const {
    QTabBar* bar = tabBar();
    if (!bar)
        return nullptr;
    // tabAt returns -1 for a point outside every tab, so that point has no child.
    const int index = bar->tabAt(bar->mapFromGlobal(QPoint(x, y)));
    return index >= 0 ? child(index) : nullptr;
}
