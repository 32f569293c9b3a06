#pragma once

#include "central/centralstatus.h"

#include <QLabel>

// The central database's status under the status bar: server reachable or not, changes waiting,
// time of the last forwarded change; hidden while no central server is configured.
class TCentralPanel : public QLabel {
    Q_OBJECT

public:
    explicit TCentralPanel(QWidget* parent = nullptr);

    void showStatus(const CentralStatus& status);
};
