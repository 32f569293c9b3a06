#include "statefile.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

constexpr const char* Header = "kdm-terminal-sim state 1";

std::string bitsText(float value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08x", std::bit_cast<uint32_t>(value));
    return buffer;
}

std::string dateTimeText(const LocalDateTime& at) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%d-%d-%d %d:%d:%d", at.year, at.month, at.day, at.hour,
                  at.minute, at.second);
    return buffer;
}

bool validDateTime(const LocalDateTime& at) {
    return at.month >= 1 && at.month <= 12 && at.day >= 1 && at.day <= 31 && at.hour >= 0 &&
           at.hour <= 23 && at.minute >= 0 && at.minute <= 59 && at.second >= 0 && at.second <= 60;
}

} // namespace

std::string StateFile::save(const TerminalModel& model) const {
    std::ostringstream text;
    text << Header << '\n';
    text << "counter " << model.weighingCounter() << ' ' << model.ringHead() << '\n';
    text << "current " << bitsText(model.currentWeight()) << '\n';
    text << "io " << unsigned(model.inputs()) << ' ' << unsigned(model.outputs()) << ' '
         << model.commandWord() << '\n';
    for (int c = 1; c <= TerminalModel::ComponentCount; ++c) {
        const ComponentTotal total = model.total(c);
        text << "total " << c << ' ' << bitsText(total.sum) << ' ' << total.count << ' '
             << dateTimeText(total.resetAt) << '\n';
    }
    for (int s = 0; s < TerminalModel::RingSize; ++s) {
        if (const auto w = model.slot(s))
            text << "slot " << s << ' ' << w->number << ' ' << bitsText(w->weight) << ' '
                 << w->component << ' ' << dateTimeText(w->at) << '\n';
    }
    text << "end\n";

    const std::string fresh = m_path + ".new";
    std::FILE* file = std::fopen(fresh.c_str(), "w");
    if (!file)
        return fresh + ": " + std::strerror(errno);
    const std::string content = text.str();
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    if (std::fclose(file) != 0 || !written)
        return fresh + ": " + std::strerror(errno);
    if (std::rename(fresh.c_str(), m_path.c_str()) != 0)
        return m_path + ": " + std::strerror(errno);
    return {};
}

StateLoad StateFile::load(TerminalModel& model) const {
    std::ifstream file(m_path);
    if (!file) {
        if (errno == ENOENT)
            return {};
        return StateLoad{true, m_path + ": " + std::strerror(errno)};
    }
    const auto bad = [this](int lineNumber, const std::string& why) {
        return StateLoad{true, m_path + " line " + std::to_string(lineNumber) + ": " + why};
    };

    std::string line;
    if (!std::getline(file, line) || line != Header)
        return bad(1, "not a state file of this simulator");
    // Read whole before anything is put into the model, so that a bad file changes nothing.
    uint32_t counter = 0;
    int head = -1;
    uint32_t current = 0;
    unsigned inputs = 0, outputs = 0, command = 0;
    std::vector<std::pair<int, ComponentTotal>> totals;
    std::vector<RecordedWeighing> slots;
    bool ended = false;
    for (int number = 2; !ended && std::getline(file, line); ++number) {
        LocalDateTime at;
        unsigned bits = 0;
        int index = 0;
        int count = 0;
        unsigned weighingNumber = 0;
        int component = 0;
        if (std::sscanf(line.c_str(), "counter %u %d", &counter, &head) == 2) {
            if (head < 0 || head >= TerminalModel::RingSize)
                return bad(number, "RingHead out of range");
        } else if (std::sscanf(line.c_str(), "current %x", &current) == 1) {
        } else if (std::sscanf(line.c_str(), "io %u %u %u", &inputs, &outputs, &command) == 3) {
            if (inputs > 0xFF || outputs > 0xFF || command > 0xFFFF)
                return bad(number, "inputs, outputs or command word out of range");
        } else if (std::sscanf(line.c_str(), "total %d %x %d %d-%d-%d %d:%d:%d", &index, &bits,
                               &count, &at.year, &at.month, &at.day, &at.hour, &at.minute,
                               &at.second) == 9) {
            if (index < 1 || index > TerminalModel::ComponentCount || count < -32768 ||
                count > 32767 || !validDateTime(at))
                return bad(number, "component total out of range");
            totals.emplace_back(index, ComponentTotal{std::bit_cast<float>(uint32_t(bits)),
                                                      static_cast<int16_t>(count), at});
        } else if (std::sscanf(line.c_str(), "slot %d %u %x %d %d-%d-%d %d:%d:%d", &index,
                               &weighingNumber, &bits, &component, &at.year, &at.month, &at.day,
                               &at.hour, &at.minute, &at.second) == 10) {
            if (index < 0 || index >= TerminalModel::RingSize || component < 1 ||
                component > TerminalModel::ComponentCount || !validDateTime(at))
                return bad(number, "ring slot out of range");
            slots.push_back(RecordedWeighing{weighingNumber, index,
                                             std::bit_cast<float>(uint32_t(bits)), component, at});
        } else if (line == "end") {
            ended = true;
        } else {
            return bad(number, "unknown line \"" + line + "\"");
        }
    }
    // A file cut short (the disk filled up) is not taken for a terminal with less in it.
    if (!ended || head < 0)
        return StateLoad{true, m_path + ": the state is incomplete"};

    model.restoreCounters(counter, head);
    model.setCurrentWeight(std::bit_cast<float>(current));
    model.setInputs(static_cast<uint8_t>(inputs));
    model.setOutputs(static_cast<uint8_t>(outputs));
    model.setCommandWord(static_cast<uint16_t>(command));
    for (const auto& [component, total] : totals)
        model.restoreTotal(component, total);
    for (const RecordedWeighing& weighing : slots)
        model.restoreSlot(weighing);
    return StateLoad{true, {}};
}
