#pragma once

#include <QString>
#include <QStringList>

class ProfileFile;

// Section [ModbusTCP] of the line's configuration file: the collector's Modbus TCP server, which
// answers other systems (a SCADA, a PLC) from the collector's image of the terminal. Off unless
// switched on; the unit id it answers to is the terminal's network number (the port settings').
struct ModbusGatewaySettings {
    bool Enabled = false;
    // An IPv4 address of this computer to listen on; 0.0.0.0 for every one.
    QString Address = QStringLiteral("127.0.0.1");
    int Port = 1502;
    // Connections served at once; one more is closed as soon as it is taken.
    int MaxClients = 8;
    // Seconds a client may stay silent before its connection is closed.
    int IdleTimeout = 60;
    // Client addresses whose writes of the command register are carried out; every other
    // client's write is refused. Empty: writes are refused from everyone.
    QStringList WriteClients;

    bool operator==(const ModbusGatewaySettings&) const = default;

    bool mayWrite(const QString& clientAddress) const;
    // What is wrong with the settings, for the administrator (Russian, no final full stop); empty
    // when nothing is. Checked whether the server is on or off: the file keeps them either way.
    QString problem() const;
};

// Four numbers 0..255 separated by dots.
bool isIpv4Address(const QString& text);

// Reads [ModbusTCP]; a value out of range gives its default.
ModbusGatewaySettings readModbusGatewaySettings(const ProfileFile& file);
void writeModbusGatewaySettings(ProfileFile& file, const ModbusGatewaySettings& settings);
