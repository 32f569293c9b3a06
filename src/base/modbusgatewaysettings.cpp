#include "base/modbusgatewaysettings.h"

#include "base/profilefile.h"

#include <algorithm>

namespace {

const QString Section = QStringLiteral("ModbusTCP");

} // namespace

bool isIpv4Address(const QString& text) {
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3 ||
            !std::all_of(part.cbegin(), part.cend(), [](QChar c) { return c.isDigit(); }) ||
            part.toInt() > 255)
            return false;
    }
    return true;
}

namespace {

// A client's address as the listening socket reports it: an IPv4 client of an IPv6 socket
// comes as "::ffff:a.b.c.d".
QString plainAddress(const QString& address) {
    const QString mapped = QStringLiteral("::ffff:");
    return address.startsWith(mapped, Qt::CaseInsensitive) ? address.mid(mapped.size()) : address;
}

int inRange(int value, int low, int high, int fallback) {
    return value >= low && value <= high ? value : fallback;
}

} // namespace

bool ModbusGatewaySettings::mayWrite(const QString& clientAddress) const {
    const QString client = plainAddress(clientAddress.trimmed());
    for (const QString& listed : WriteClients) {
        if (plainAddress(listed).compare(client, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

ModbusGatewaySettings readModbusGatewaySettings(const ProfileFile& file) {
    ModbusGatewaySettings s;
    s.Enabled = file.ReadBool(Section, QStringLiteral("Enabled"), s.Enabled);
    const QString address =
        file.ReadString(Section, QStringLiteral("Address"), s.Address).trimmed();
    if (isIpv4Address(address))
        s.Address = address;
    s.Port = inRange(file.ReadInteger(Section, QStringLiteral("Port"), s.Port), 1, 65535, s.Port);
    s.MaxClients = inRange(file.ReadInteger(Section, QStringLiteral("MaxClients"), s.MaxClients), 1,
                           64, s.MaxClients);
    s.IdleTimeout = inRange(file.ReadInteger(Section, QStringLiteral("IdleTimeout"), s.IdleTimeout),
                            1, 3600, s.IdleTimeout);
    const QString writers = file.ReadString(Section, QStringLiteral("WriteClients"), QString());
    for (const QString& entry : writers.split(u',', Qt::SkipEmptyParts)) {
        // Only an IPv4 address can match a client of the IPv4 listening socket.
        if (isIpv4Address(plainAddress(entry.trimmed())))
            s.WriteClients.append(plainAddress(entry.trimmed()));
    }
    return s;
}

void writeModbusGatewaySettings(ProfileFile& file, const ModbusGatewaySettings& settings) {
    file.WriteBool(Section, QStringLiteral("Enabled"), settings.Enabled);
    file.WriteString(Section, QStringLiteral("Address"), settings.Address);
    file.WriteInteger(Section, QStringLiteral("Port"), settings.Port);
    file.WriteInteger(Section, QStringLiteral("MaxClients"), settings.MaxClients);
    file.WriteInteger(Section, QStringLiteral("IdleTimeout"), settings.IdleTimeout);
    file.WriteString(Section, QStringLiteral("WriteClients"), settings.WriteClients.join(u','));
}

QString ModbusGatewaySettings::problem() const {
    if (!isIpv4Address(Address))
        return QStringLiteral("адрес для подключений «%1» — не адрес IPv4 этого компьютера "
                              "(127.0.0.1 — только этот компьютер, 0.0.0.0 — все его адреса)")
            .arg(Address);
    if (Port < 1 || Port > 65535)
        return QStringLiteral("порт Modbus TCP должен быть от 1 до 65535");
    if (MaxClients < 1 || MaxClients > 64)
        return QStringLiteral("клиентов одновременно может быть от 1 до 64");
    if (IdleTimeout < 1 || IdleTimeout > 3600)
        return QStringLiteral("время ожидания молчащего клиента должно быть от 1 до 3600 с");
    for (const QString& client : WriteClients) {
        if (!isIpv4Address(client))
            return QStringLiteral("«%1» в списке клиентов, которым разрешена запись, — не адрес "
                                  "IPv4")
                .arg(client);
    }
    return {};
}
