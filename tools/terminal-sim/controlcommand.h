#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How the simulator spoils its next replies.
enum class FaultMode {
    None,
    Drop,      // no reply at all
    BadCrc,    // the correct reply with a corrupted CRC
    Exception, // exception reply, function | 0x80, code 4 (server failure)
    Split,     // the correct reply written in two parts with a pause between them
    OtherAddr, // the correct reply, but from the next slave address
    Shape,     // the correct reply with one data byte too many: a reply of the wrong shape
};

const char* faultModeName(FaultMode mode);

// One line of the control channel, parsed.
struct ControlCommand {
    enum class Kind {
        Weigh,
        ResetCounter,
        SetNewestWeight,
        Inputs,
        Weight,
        Fault,
        Packets,
        GatewayRestart,
        Burst,
        Quit
    };

    Kind kind = Kind::Quit;
    std::optional<int> component; // Weigh: 1..16, random when absent
    std::optional<float> weight;  // Weigh (random when absent), SetNewestWeight, Weight
    uint32_t counter = 0;         // ResetCounter
    uint8_t inputs = 0;           // Inputs: bit k is input k + 1
    FaultMode fault = FaultMode::None;
    unsigned faultCount = 0;   // Fault: number of replies to spoil, 0 = until "fault none"
    unsigned packets = 1;      // Packets: every reply written in this many parts, 1..8
    unsigned pauseMs = 0;      // Packets: the pause between two parts; GatewayRestart: deaf time
    unsigned burstRate = 0;    // Burst: weighings per second; 0 ends a burst ("burst off")
    unsigned burstSeconds = 0; // Burst: for how long
};

struct ControlParse {
    std::optional<ControlCommand> command; // empty on error
    std::string error;                     // why the line was refused
};

// Parses "weigh [component] [weight]", "reset-counter [N]", "set-newest-weight W",
// "inputs HEX", "weight W", "fault none|drop|badcrc|exception|split|otheraddr|shape [count]",
// "packets N [MS]", "gateway-restart MS", "burst RATE SECONDS", "burst off", "quit".
// Numbers are read the same way in every locale.
ControlParse parseControlLine(std::string_view line);
