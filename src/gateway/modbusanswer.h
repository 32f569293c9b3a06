#pragma once

#include "gateway/gatewaysource.h"

#include <QtGlobal>

#include <optional>
#include <span>

// The exception codes of the Modbus application protocol the gateway answers with.
enum class ModbusException : quint8 {
    IllegalFunction = 0x01,
    IllegalDataAddress = 0x02,
    IllegalDataValue = 0x03,
    ServerDeviceFailure = 0x04,
    ServerDeviceBusy = 0x06,
    GatewayPathUnavailable = 0x0A,
    GatewayTargetFailedToRespond = 0x0B,
};

// What the gateway does with one request.
struct ModbusDecision {
    enum class Kind {
        Read,      // answered with the image's values (function 1, 2 or 3)
        Command,   // the command word goes to the terminal through the collector's command sender
        Exception, // refused with `exception`
    };
    Kind kind = Kind::Exception;
    ModbusException exception = ModbusException::IllegalFunction;
    quint8 function = 0;
    int start = 0;
    int quantity = 0;
    qint32 commandCode = -1; // Command: the index of the input to start (0..23)

    bool operator==(const ModbusDecision&) const = default;
};

// Decides a request of unit `unit` with protocol data unit `pdu` (function code and data), as a
// gateway in front of the terminal answers it: the terminal's own functions, addresses and limits,
// values only while they are current, writes only from a client allowed to (`mayWrite`). Checked
// in this order: unit id, function, length and quantity, addresses, the client's right to write
// and the command word, then whether the values asked for are current.
ModbusDecision decideModbusRequest(const GatewaySource& source, quint8 unit,
                                   std::span<const quint8> pdu, bool mayWrite);

// Holding register `address` of the terminal's map as the image holds it; empty for an address
// outside the map (the command register is write-only: the image keeps no value of it).
std::optional<quint16> holdingRegister(const TerminalData& data, int address);

// The function asks for the inputs or outputs, which the cycle reads only while someone wants them.
constexpr bool asksForIo(quint8 function) {
    return function == 1 || function == 2;
}
