#pragma once

#include <QString>

#include <vector>

class ActionRights;
class QAction;
class QMenu;
class TMainForm;

// The main window's menus and tool bar: the tables of the menu bar's and the context menus' entries
// (objectName, caption, icon, check mark, shortcut, what each calls), the menus made from them and
// the tool bar's buttons. The actions are the window's own children, found by their objectName;
// the window keeps those it uses elsewhere. Made once, while the window is built.
class MainMenus {
public:
    explicit MainMenus(TMainForm& form);

    // The menu bar, the print button's drop-down menu, the grid's and the totals list's context
    // menus.
    void buildMenus();
    // The tool bar: collection, print (its menu is the print menu), refresh, and the extra
    // buttons, hidden until the buttons' records show them. After the menus.
    void buildToolBar();
    // The entries and buttons that need more than watching, each with the right it needs. After
    // the tool bar.
    void guardEntries(ActionRights& rights);
    // What a screen reader calls extra button `n`: its name, or its number while it has none.
    static QString extraButtonName(int n, const QString& name);

    // "Терминал" gains the submenu "Служба сбора данных" (once): the lines whose collector runs,
    // as the window's collector list gives their data folders when it opens. Choosing one emits
    // the window's lineChosen.
    void addCollectorsMenu();

private:
    struct Slot;
    enum class Check;
    struct Entry;
    QMenu* barMenu(const QString& objectName, const QString& title);
    QMenu* contextMenu(const QString& objectName);
    void addEntries(QMenu* menu, const std::vector<Entry>& entries);
    QMenu* submenuOf(QMenu* menu, const Entry& entry);
    QAction* action(const Entry& entry);

    TMainForm& m_form;
};
