/*
 * Turns one Modbus request PDU into a ModbusDecision without any network I/O. Each check that
 * fails returns a refusal at once, so the first failing check picks the exception code. A read or
 * command that passes comes back with its start, quantity or command code filled in for the server
 * to act on. holdingRegister supplies a function-3 read word by word: a weight word, or one word
 * of the record image addressed by row and word within the row.
 */
#include "gateway/modbusanswer.h"

#include "commands/commandword.h"

namespace {

// The protocol's own limits on a request's quantity.
constexpr int MaxReadBits = 2000;
constexpr int MaxReadRegisters = 125;
constexpr int MaxWriteRegisters = 123;
constexpr int RecordBlockEnd = TerminalMap::CountersRegister + TerminalMap::CountersQuantity;

// Every refusal carries the request's function code, so the exception reply can echo it.
ModbusDecision refused(ModbusException code, quint8 function) {
    ModbusDecision d;
    d.exception = code;
    d.function = function;
    return d;
}

// Reads a big-endian 16-bit field at byte `at`: bytes 0x01, 0x2C give 300. The caller checks the
// PDU length before calling this.
int word(std::span<const quint8> pdu, size_t at) {
    return (int(pdu[at]) << 8) | int(pdu[at + 1]);
}

// `end` is exclusive: start 10 with quantity 3 fits an end of 13 but not an end of 12.
bool inside(int start, int quantity, int low, int end) {
    return start >= low && start + quantity <= end;
}

// The record rows a read of holding registers start..start+quantity-1 touches have all been read
// from the terminal since the start (a ring slot nobody read yet holds zeros, not the terminal's).
bool recordRowsRead(const GatewaySource& source, int start, int quantity) {
    // Rows are counted from the start of the record block, each RecordQuantity words long. A read
    // that starts in the last word of one row and ends in the next row touches both, so both must
    // have been read.
    const int first = (start - TerminalMap::RecordBlockStart) / TerminalMap::RecordQuantity;
    const int last =
        (start + quantity - 1 - TerminalMap::RecordBlockStart) / TerminalMap::RecordQuantity;
    for (int row = first; row <= last; ++row) {
        if (!source.recordRowRead(row))
            return false;
    }
    return true;
}

} // namespace

std::optional<quint16> holdingRegister(const TerminalData& data, int address) {
    if (inside(address, 1, TerminalMap::WeightRegister, TerminalMap::WeightQuantity))
        return data.currentWeightWords[size_t(address - TerminalMap::WeightRegister)];
    // The offset into the record block splits into a row and a word within that row.
    if (inside(address, 1, TerminalMap::RecordBlockStart, RecordBlockEnd)) {
        const int offset = address - TerminalMap::RecordBlockStart;
        return data.image.word(offset / TerminalMap::RecordQuantity,
                               offset % TerminalMap::RecordQuantity);
    }
    return std::nullopt;
}

ModbusDecision decideModbusRequest(const GatewaySource& source, quint8 unit,
                                   std::span<const quint8> pdu, bool mayWrite) {
    using E = ModbusException;
    // After the unit check, an empty PDU gets function 0, which falls to the default case and is
    // refused as an illegal function.
    const quint8 function = pdu.empty() ? 0 : pdu[0];
    // Another unit behind this gateway does not exist: no path leads to it.
    if (unit != source.unitId())
        return refused(E::GatewayPathUnavailable, function);

    ModbusDecision d;
    d.function = function;
    switch (function) {
    case 1:
    case 2:
    case 3: {
        // A read request is exactly the function, start and quantity: five bytes.
        if (pdu.size() != 5)
            return refused(E::IllegalDataValue, function);
        d.start = word(pdu, 1);
        d.quantity = word(pdu, 3);
        // Function 3 may ask for at most 125 registers; coils and discrete inputs for at most 2000
        // bits.
        const int limit = function == 3 ? MaxReadRegisters : MaxReadBits;
        if (d.quantity < 1 || d.quantity > limit)
            return refused(E::IllegalDataValue, function);
        // Coils and discrete inputs share one address range. They are current only if the cycle
        // read them recently, and it reads them only while someone wants them.
        if (function != 3) {
            if (!inside(d.start, d.quantity, TerminalMap::IoStart,
                        TerminalMap::IoStart + TerminalMap::IoQuantity))
                return refused(E::IllegalDataAddress, function);
            const bool current = function == 1 ? source.outputsCurrent() : source.inputsCurrent();
            if (!source.isCurrent() || !current)
                return refused(E::GatewayTargetFailedToRespond, function);
            d.kind = ModbusDecision::Kind::Read;
            return d;
        }
        // A register read must lie wholly in the weight words or wholly in the record block; a
        // read spanning both is refused as a bad address.
        const bool weight =
            inside(d.start, d.quantity, TerminalMap::WeightRegister, TerminalMap::WeightQuantity);
        const bool records =
            inside(d.start, d.quantity, TerminalMap::RecordBlockStart, RecordBlockEnd);
        if (!weight && !records)
            return refused(E::IllegalDataAddress, function);
        // Weight words need only a current cycle; record words also need every touched row to have
        // been read at least once.
        if (!source.isCurrent() || (records && !recordRowsRead(source, d.start, d.quantity)))
            return refused(E::GatewayTargetFailedToRespond, function);
        d.kind = ModbusDecision::Kind::Read;
        return d;
    }
    case 6:
    case 16: {
        int value = 0;
        if (function == 6) {
            if (pdu.size() != 5)
                return refused(E::IllegalDataValue, function);
            d.start = word(pdu, 1);
            d.quantity = 1;
            value = word(pdu, 3);
        } else {
            if (pdu.size() < 6)
                return refused(E::IllegalDataValue, function);
            d.start = word(pdu, 1);
            d.quantity = word(pdu, 3);
            // Function 16 is laid out as function, start, quantity, byte count, then the values.
            // Writing one register gives a byte count of 2 and a PDU of 8 bytes.
            const size_t bytes = pdu[5];
            if (d.quantity < 1 || d.quantity > MaxWriteRegisters ||
                bytes != size_t(2 * d.quantity) || pdu.size() != 6 + bytes)
                return refused(E::IllegalDataValue, function);
            // Only the first register's value is taken; the address check below admits nothing but
            // the command register's own quantity.
            value = word(pdu, 6);
        }
        // The command register is the only one the terminal takes a write of.
        if (d.start != TerminalMap::CommandRegister || d.quantity != TerminalMap::CommandQuantity)
            return refused(E::IllegalDataAddress, function);
        if (!mayWrite)
            return refused(E::IllegalFunction, function);
        // The command sender carries "start input N" only: another word would be a command the
        // program cannot tell the completion of.
        const qint32 code = value >> 8;
        // The word's high byte is the input index and its low byte the command. A word with 3 in
        // the high byte and StartInputCommand in the low byte starts input 3, provided
        // isCommandIndex accepts 3.
        if ((value & 0xFF) != StartInputCommand || !isCommandIndex(code))
            return refused(E::IllegalDataValue, function);
        // No command goes out while collection is down, the port is closed or the terminal is
        // silent.
        if (!source.isCurrent())
            return refused(E::GatewayTargetFailedToRespond, function);
        d.kind = ModbusDecision::Kind::Command;
        d.commandCode = code;
        return d;
    }
    default:
        return refused(E::IllegalFunction, function);
    }
}
