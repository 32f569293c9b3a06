#include "link/replydiagnosis.h"

#include "link/modbus.h"

#include <optional>

namespace {

constexpr quint8 ExceptionFlag = 0x80;
constexpr int ExceptionLength = 5; // address, function | 0x80, code, CRC
constexpr int WriteEchoLength = 8; // address, function, start, quantity, CRC
constexpr int ReadOverhead = 5;    // address, function, byte count, CRC

// The length the frame announces, from its function and (for a read) its byte count; nullopt
// when too few bytes arrived to tell, or the function is one the terminal never sends.
std::optional<int> announcedLength(std::span<const quint8> b, bool& unknownFunction) {
    const quint8 function = b[1];
    if (function & ExceptionFlag)
        return ExceptionLength;
    switch (ModbusFunction(function)) {
    case ModbusFunction::ReadCoils:
    case ModbusFunction::ReadDiscreteInputs:
    case ModbusFunction::ReadHoldingRegisters:
        if (b.size() < 3)
            return std::nullopt;
        return ReadOverhead + b[2];
    case ModbusFunction::WriteMultipleRegisters:
        return WriteEchoLength;
    }
    unknownFunction = true;
    return std::nullopt;
}

} // namespace

ReplyDiagnosis diagnoseReply(std::span<const quint8> b, quint8 function, int byteCount) {
    using enum ReplyFault;
    if (b.empty())
        return {NoResponse};
    if (b.size() < 2)
        return {Incomplete};
    const bool crcGood = b.size() >= 4 && Crc16(b) == 0;
    bool unknownFunction = false;
    const std::optional<int> length = announcedLength(b, unknownFunction);
    if (unknownFunction)
        return {crcGood ? WrongShape : BadCrc};
    if (!length || int(b.size()) < *length)
        return {Incomplete};
    if (int(b.size()) > *length)
        return {WrongShape};
    if (!crcGood)
        return {BadCrc};
    if (b[1] & ExceptionFlag)
        return {Exception, b[2]};
    if (b[1] != function)
        return {WrongShape};
    if (b[1] == quint8(ModbusFunction::WriteMultipleRegisters))
        return {None};
    // A read: its byte count must be the one asked for, and a register read's is a positive
    // signed byte; a bit read carries at least one data byte.
    const int count = b[2];
    if ((byteCount >= 0 && count != byteCount) || count == 0 ||
        (b[1] == quint8(ModbusFunction::ReadHoldingRegisters) && qint8(b[2]) < 0))
        return {WrongShape};
    return {None};
}
