#include "link/transport/terminalline.h"

TerminalLine::~TerminalLine() = default;

void TerminalLine::deliverReceived(const QByteArray& bytes) {
    m_undelivered += bytes;
    if (m_delivering)
        return;
    m_delivering = true;
    while (m_next < m_undelivered.size())
        emit byteReceived(quint8(m_undelivered.at(m_next++)));
    m_undelivered.clear();
    m_next = 0;
    m_delivering = false;
}

void TerminalLine::dropUndelivered() {
    m_undelivered.clear();
    m_next = 0;
}
