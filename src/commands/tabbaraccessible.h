#pragma once

#include <QAccessibleWidget>
#include <QHash>

class QTabBar;

// A tab bar as a screen reader meets it: a page-tab list whose tabs are selectable and whose
// current tab is the selected one. Qt's own interface marks the current tab focused only, so a
// client that asks which tab is selected hears none.
class TabBarAccessible : public QAccessibleWidget {
public:
    explicit TabBarAccessible(QTabBar* bar);
    ~TabBarAccessible() override;

    // Makes every tab bar of the program use this interface; once is enough.
    static void install();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    QTabBar* tabBar() const;

    mutable QHash<int, QAccessible::Id> m_tabs; // made when first asked for
};
