/*
 * Writes the ground-truth log, one JSON line per weighing, flushing each so readers see it at
 * once; write does nothing until open succeeds, and the destructor closes the file.
 */
#include "truthlog.h"

#include <cerrno>
#include <cstring>

TruthLog::~TruthLog() {
    if (m_file)
        std::fclose(m_file);
}

TruthOpen TruthLog::open(const std::string& path, bool append) {
    m_file = std::fopen(path.c_str(), append ? "a+" : "w");
    if (!m_file)
        return TruthOpen{false, path + ": " + std::strerror(errno)};
    // On an empty file the seek fails and nothing is added; otherwise a last byte other than
    // newline gets one appended.
    if (append && std::fseek(m_file, -1, SEEK_END) == 0 && std::fgetc(m_file) != '\n') {
        // Repositioning is required between reading and writing on the same stream.
        std::fseek(m_file, 0, SEEK_END);
        std::fputc('\n', m_file);
        std::fflush(m_file);
    }
    return TruthOpen{true, {}};
}

bool TruthLog::write(const RecordedWeighing& weighing, bool corrected) {
    // Without an open file, skipping the line counts as success.
    if (!m_file)
        return true;
    const int written = std::fprintf(
        m_file,
        "{\"number\":%u,\"slot\":%d,\"weight\":%s,\"component\":%d,\"datetime\":\"%s\"%s}\n",
        static_cast<unsigned>(weighing.number), weighing.slot, weightText(weighing.weight).c_str(),
        weighing.component, weighing.at.text().c_str(), corrected ? ",\"corrected\":true" : "");
    // Either a failed print or a failed flush reports false.
    return written > 0 && std::fflush(m_file) == 0;
}

std::string TruthLog::weightText(float weight) {
    // 17 significant digits reproduce the double exactly, and every single is a double.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", static_cast<double>(weight));
    return buffer;
}
