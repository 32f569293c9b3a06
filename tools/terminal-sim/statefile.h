#pragma once

#include "terminalmodel.h"

#include <string>

struct StateLoad {
    bool found = false; // false: no file yet, the terminal starts afresh
    std::string error;  // a file that is there but cannot be read or is not a state
};

// The terminal's memory kept in a file (--state), so that a simulator killed and started again
// serves the same terminal: counter, RingHead, the ring, the totals, the current weight, the
// inputs, outputs and command word. It is written after every change, to a new file that then
// replaces the old one, so a simulator killed at any moment leaves a whole state behind. Weights
// are kept as the single's bits, so they come back exactly.
class StateFile {
public:
    explicit StateFile(std::string path)
        : m_path(std::move(path)) {}

    bool isUsed() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }

    // Empty on success, else why the state could not be written.
    std::string save(const TerminalModel& model) const;
    // Fills `model` from the file; leaves it as it was when there is no file or it is bad.
    StateLoad load(TerminalModel& model) const;

private:
    std::string m_path;
};
