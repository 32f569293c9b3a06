#include "link/pollrequest.h"

std::optional<PollRequest> PollRequest::of(PollState state, qint32 index) {
    using enum PollState;
    switch (state) {
    case psReadCoils:
        return PollRequest{ModbusFunction::ReadCoils, TerminalMap::IoStart,
                           TerminalMap::IoQuantity};
    case psReadDiscreteInputs:
        return PollRequest{ModbusFunction::ReadDiscreteInputs, TerminalMap::IoStart,
                           TerminalMap::IoQuantity};
    case psReadWeight:
        return PollRequest{ModbusFunction::ReadHoldingRegisters, TerminalMap::WeightRegister,
                           TerminalMap::WeightQuantity};
    case psReadComponent:
    case psReadWeighing:
    case psCheckLastWeighing:
        return PollRequest{ModbusFunction::ReadHoldingRegisters,
                           TerminalMap::recordStartAddress(index), TerminalMap::RecordQuantity};
    case psReadCounters:
        return PollRequest{ModbusFunction::ReadHoldingRegisters, TerminalMap::CountersRegister,
                           TerminalMap::CountersQuantity};
    case psSendCommand:
        return PollRequest{ModbusFunction::WriteMultipleRegisters, TerminalMap::CommandRegister,
                           TerminalMap::CommandQuantity};
    default:
        return std::nullopt; // psIdle and unknown states send nothing
    }
}
