#include "shell/tserverstatepanel.h"

#include "link/serverstatetexts.h"

TServerStatePanel::TServerStatePanel(QWidget* parent)
    : QLabel(parent) {
    setObjectName(QStringLiteral("ServerStatePanel"));
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setAccessibleName(QStringLiteral("Серверы коллектора"));
    hide();
}

void TServerStatePanel::showState(const LinkStatistics& statistics) {
    const ServerStateTexts::Panel panel = ServerStateTexts::panel(statistics);
    setText(panel.text);
    setToolTip(panel.toolTip);
    // The set name replaces the label's text for a screen reader: the description carries what
    // the panel shows, then its details, as the status bar's does for its painted panels.
    setAccessibleDescription(panel.shown ? panel.text + u'\n' + panel.toolTip : QString());
    setStyleSheet(panel.trouble ? QStringLiteral("color: #c00000") : QString());
    setVisible(panel.shown);
}
