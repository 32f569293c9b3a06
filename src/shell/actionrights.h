#pragma once

#include "base/accesspolicy.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QAction;

// Menu entries and tool buttons that need a right: each is enabled only while both its own state
// allows it (collection running, a command that exists) and the person at the window may use it;
// when the right is missing, the refusal (which names the group that would allow it) is its
// tooltip, and the accessible description of its buttons, so nobody has to try it to learn why.
class ActionRights {
public:
    using Ask = std::function<Permission(AccessAction)>;
    explicit ActionRights(Ask ask);

    // `action` needs `needed` from now on; its current enabled state and tooltip are its own.
    void guard(QAction* action, AccessAction needed);
    // The entry's own state besides rights; the tooltip it shows while allowed (empty: its text).
    void setOwnState(QAction* action, bool enabled);
    void setOwnState(QAction* action, bool enabled, const QString& toolTip);
    // Asks for every right again and applies the answers (after accessChanged()).
    void refresh();

private:
    struct Guarded {
        QPointer<QAction> action;
        AccessAction needed;
        bool enabled = true;
        QString toolTip;
        Permission permission{};
    };
    Guarded* find(QAction* action);
    static void apply(const Guarded& entry);

    Ask m_ask;
    std::vector<Guarded> m_guarded;
};
