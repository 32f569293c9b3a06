#include "base/gatewaysettings.h"

#include "base/profilefile.h"

QString GatewaySettings::problem() const {
    if (const QString p = modbus.problem(); !p.isEmpty())
        return p;
    return mqtt.problem();
}

GatewaySettings readGatewaySettings(const ProfileFile& file, const QString& line) {
    return {readModbusGatewaySettings(file), readMqttSettings(file, line)};
}

void writeGatewaySettings(ProfileFile& file, const GatewaySettings& before,
                          const GatewaySettings& after) {
    if (after.modbus != before.modbus)
        writeModbusGatewaySettings(file, after.modbus);
    writeMqttSettings(file, before.mqtt, after.mqtt);
}
