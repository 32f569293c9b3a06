#pragma once

#include "link/modbus.h"
#include "link/pollstate.h"

#include <QtGlobal>

#include <optional>

// One request of the poll cycle: function, start address, quantity.
struct PollRequest {
    ModbusFunction function{};
    qint32 start = 0;
    qint32 quantity = 0;

    // The request the send step issues in `state`, reading image row `index` where the step reads
    // a row; none for psIdle and for a state outside the list.
    static std::optional<PollRequest> of(PollState state, qint32 index);
};
