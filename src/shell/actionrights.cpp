#include "shell/actionrights.h"

#include <QAction>
#include <QWidget>

ActionRights::ActionRights(Ask ask)
    : m_ask(std::move(ask)) {}

void ActionRights::guard(QAction* action, AccessAction needed) {
    Guarded entry{action, needed, action->isEnabled(), action->toolTip(), m_ask(needed)};
    apply(entry);
    m_guarded.push_back(std::move(entry));
}

ActionRights::Guarded* ActionRights::find(QAction* action) {
    for (Guarded& entry : m_guarded) {
        if (entry.action == action)
            return &entry;
    }
    return nullptr;
}

void ActionRights::setOwnState(QAction* action, bool enabled) {
    Guarded* entry = find(action);
    if (!entry) {
        action->setEnabled(enabled);
        return;
    }
    entry->enabled = enabled;
    apply(*entry);
}

void ActionRights::setOwnState(QAction* action, bool enabled, const QString& toolTip) {
    Guarded* entry = find(action);
    if (!entry) {
        action->setEnabled(enabled);
        action->setToolTip(toolTip);
        return;
    }
    entry->enabled = enabled;
    entry->toolTip = toolTip;
    apply(*entry);
}

void ActionRights::refresh() {
    for (Guarded& entry : m_guarded) {
        entry.permission = m_ask(entry.needed);
        apply(entry);
    }
}

void ActionRights::apply(const Guarded& entry) {
    QAction* action = entry.action;
    if (!action)
        return;
    const bool allowed = entry.permission.allowed;
    action->setEnabled(entry.enabled && allowed);
    action->setToolTip(allowed ? entry.toolTip : entry.permission.reason);
    // A tool button reads its action's tooltip but not a description: a screen reader is told the
    // refusal through the button's own.
    const QString description = allowed ? QString() : entry.permission.reason;
    // A menu entry's (programaccessible.cpp reads it).
    action->setProperty("accessibleDescription", description);
    for (QObject* shown : action->associatedObjects()) {
        if (auto* widget = qobject_cast<QWidget*>(shown); widget && !widget->inherits("QMenu"))
            widget->setAccessibleDescription(description);
    }
}
