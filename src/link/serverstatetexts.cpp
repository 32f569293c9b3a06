/*
 * Builds the main window's short panel for the Modbus TCP server and the MQTT publisher. Each one
 * that is configured adds a short text and a tooltip line from StatisticsTexts. The texts are
 * joined with " · " and the tooltip lines with newlines. The panel is marked as trouble when the
 * server is not listening or the publisher has no broker connection.
 */
#include "link/serverstatetexts.h"

#include "base/russianplural.h"
#include "link/statisticstexts.h"

#include <QStringList>

namespace ServerStateTexts {

QString modbusText(const LinkStatistics::ModbusServer& server) {
    if (!server.listening)
        return QStringLiteral("Modbus TCP: не слушает");
    return QStringLiteral("Modbus TCP: ") +
           RussianPlural::count(server.clients, QStringLiteral("клиент"), QStringLiteral("клиента"),
                                QStringLiteral("клиентов"));
}

QString mqttText(const LinkStatistics::MqttPublisher& publisher) {
    // The backlog matters most while the broker is away: it says how much waits for it.
    const QString backlog = QStringLiteral(", очередь %1").arg(publisher.backlog);
    return (publisher.connected ? QStringLiteral("MQTT: связь есть")
                                : QStringLiteral("MQTT: нет связи с брокером")) +
           backlog;
}

Panel panel(const std::optional<LinkStatistics::ModbusServer>& server,
            const std::optional<LinkStatistics::MqttPublisher>& publisher) {
    Panel shown;
    QStringList texts;
    QStringList tips;
    if (server) {
        texts << modbusText(*server);
        // The optional is passed on as set, so modbusServerText never gives its "выключен" text
        // here.
        tips << QStringLiteral("Сервер Modbus TCP: ") + StatisticsTexts::modbusServerText(server);
        // Once set, trouble stays set: the publisher's check below can only add to it, never clear
        // it.
        shown.trouble = shown.trouble || !server->listening;
    }
    if (publisher) {
        texts << mqttText(*publisher);
        tips << QStringLiteral("Публикация MQTT: ") + StatisticsTexts::mqttPublisherText(publisher);
        shown.trouble = shown.trouble || !publisher->connected;
    }
    shown.text = texts.join(QStringLiteral(" · "));
    shown.toolTip = tips.join(u'\n');
    // With neither server configured, text is empty and shown is false.
    shown.shown = !texts.isEmpty();
    return shown;
}

} // namespace ServerStateTexts
