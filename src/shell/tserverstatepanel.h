#pragma once

#include <QLabel>

class LinkStatistics;

// The collector's Modbus TCP server and MQTT publisher beside the central database's panel:
// clients, link to the broker and its backlog, the details in the tooltip; hidden while neither
// is configured (always for the window that collects by itself).
class TServerStatePanel : public QLabel {
    Q_OBJECT

public:
    explicit TServerStatePanel(QWidget* parent = nullptr);

    void showState(const LinkStatistics& statistics);
};
