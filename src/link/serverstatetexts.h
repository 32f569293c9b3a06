#pragma once

#include "link/linkstatistics.h"

#include <QString>

// The collector's servers for plant systems (Modbus TCP, MQTT) in one short panel of the main
// window, from the line's statistics: what an operator checks at a glance, with the details in
// the tooltip.
namespace ServerStateTexts {

struct Panel {
    QString text; // "Modbus TCP: 3 клиента · MQTT: связь есть, очередь 0"
    QString toolTip;      // a line per server: address, counters, backlog, last publish
    bool shown = false;   // false while neither server is configured
    bool trouble = false; // a server that cannot listen or has no broker: drawn in red
    bool operator==(const Panel&) const = default;
};

// "Modbus TCP: 3 клиента", or "Modbus TCP: не слушает" while it cannot bind its address.
QString modbusText(const LinkStatistics::ModbusServer& server);
// "MQTT: связь есть, очередь 0", or "MQTT: нет связи с брокером, очередь 5".
QString mqttText(const LinkStatistics::MqttPublisher& publisher);

Panel panel(const std::optional<LinkStatistics::ModbusServer>& server,
            const std::optional<LinkStatistics::MqttPublisher>& publisher);
inline Panel panel(const LinkStatistics& statistics) {
    return panel(statistics.modbusServer(), statistics.mqttPublisher());
}

} // namespace ServerStateTexts
