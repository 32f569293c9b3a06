#pragma once

#include "link/terminalimage.h"

#include <QtGlobal>

// What the collector's image of the terminal offers a gateway at this moment.
class GatewaySource {
public:
    virtual ~GatewaySource() = default;

    // The terminal's network number: the unit id the gateway answers to.
    virtual quint8 unitId() const = 0;
    // The cycle's values are current: collection runs, the port is open and the terminal answers.
    // Otherwise every value is older than the cycle's staleness limit.
    virtual bool isCurrent() const = 0;
    virtual const TerminalData& data() const = 0;
    // A reply has filled record row `row` since the start: its words are the terminal's, not the
    // zeros the image starts with.
    virtual bool recordRowRead(int row) const = 0;
    // The outputs (coils) or the inputs were read within the last round of a cycle that reads
    // them.
    virtual bool outputsCurrent() const = 0;
    virtual bool inputsCurrent() const = 0;
};
