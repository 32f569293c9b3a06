#include "central/tcentralpanel.h"

TCentralPanel::TCentralPanel(QWidget* parent)
    : QLabel(parent) {
    setObjectName(QStringLiteral("CentralPanel"));
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    hide();
}

void TCentralPanel::showStatus(const CentralStatus& status) {
    setText(centralStatusText(status));
    setToolTip(centralStatusToolTip(status));
    const bool trouble = status.state == CentralStatus::State::Unreachable ||
                         status.state == CentralStatus::State::Refused;
    setStyleSheet(trouble ? QStringLiteral("color: #c00000") : QString());
    setVisible(status.state != CentralStatus::State::Off);
}
