/*
 * Reads and writes the Modbus TCP gateway's settings in the profile file's ModbusTCP section. A
 * stored value that is malformed or out of range leaves its default in place. It also decides
 * whether a client address may write. Addresses are compared in plain IPv4 form, so an IPv4-mapped
 * address reported by the socket matches a listed IPv4 address.
 */
#include "gateway/modbusgatewaysettings.h"

#include "base/profilefile.h"

namespace {

const QString Section = QStringLiteral("ModbusTCP");

// Four numbers 0..255 separated by dots.
bool isIpv4(const QString& text) {
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        if (part.isEmpty() || part.size() > 3 || part.toInt(&ok) > 255 || !ok)
            return false;
    }
    return true;
}

// A client's address as the listening socket reports it: an IPv4 client of an IPv6 socket
// comes as "::ffff:a.b.c.d".
QString plainAddress(const QString& address) {
    const QString mapped = QStringLiteral("::ffff:");
    return address.startsWith(mapped, Qt::CaseInsensitive) ? address.mid(mapped.size()) : address;
}

int inRange(int value, int low, int high, int fallback) {
    // Out-of-range values are not clamped: a stored port of 0 or 70000 leaves the default port.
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
    // An address that is not dotted IPv4 is ignored, and the default stays.
    if (isIpv4(address))
        s.Address = address;
    s.Port = inRange(file.ReadInteger(Section, QStringLiteral("Port"), s.Port), 1, 65535, s.Port);
    s.MaxClients = inRange(file.ReadInteger(Section, QStringLiteral("MaxClients"), s.MaxClients), 1,
                           64, s.MaxClients);
    s.IdleTimeout = inRange(file.ReadInteger(Section, QStringLiteral("IdleTimeout"), s.IdleTimeout),
                            1, 3600, s.IdleTimeout);
    const QString writers = file.ReadString(Section, QStringLiteral("WriteClients"), QString());
    // Entries that are not IPv4 after stripping, such as host names, are dropped. The entries kept
    // are stored without the mapped prefix, which is the form mayWrite compares.
    for (const QString& entry : writers.split(u',', Qt::SkipEmptyParts)) {
        // Only an IPv4 address can match a client of the IPv4 listening socket.
        if (isIpv4(plainAddress(entry.trimmed())))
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
    // The list is written back comma-joined, the form the reader splits.
    file.WriteString(Section, QStringLiteral("WriteClients"), settings.WriteClients.join(u','));
}
