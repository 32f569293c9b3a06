#pragma once

#include "base/modbusgatewaysettings.h"
#include "base/mqttsettings.h"

class ProfileFile;

// The servers a line's collector offers other systems, as the administrator edits them together:
// sections [ModbusTCP] and [MQTT] of the line's configuration file.
struct GatewaySettings {
    ModbusGatewaySettings modbus;
    MqttSettings mqtt;

    bool operator==(const GatewaySettings&) const = default;
    // The first thing wrong with either section (Russian, no final full stop); empty when none.
    QString problem() const;
};

// `line`: the line's folder name, the MQTT station's default.
GatewaySettings readGatewaySettings(const ProfileFile& file, const QString& line);
// Writes both sections; of [MQTT] only the keys that differ from `before`.
void writeGatewaySettings(ProfileFile& file, const GatewaySettings& before,
                          const GatewaySettings& after);
