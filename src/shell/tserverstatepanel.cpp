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
    // A screen reader reads the panel's name, then what it shows and its details.
    setAccessibleDescription(panel.toolTip);
    setStyleSheet(panel.trouble ? QStringLiteral("color: #c00000") : QString());
    setVisible(panel.shown);
}
