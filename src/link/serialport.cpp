/*
 * Emits received bytes one at a time through byteReceived, in the order they arrived.
 */
#include "link/serialport.h"

SerialPort::~SerialPort() = default;

void SerialPort::deliverReceived(const QByteArray& bytes) {
    m_undelivered += bytes;
    // A call made from inside a byteReceived slot only queues its bytes; the loop already running
    // sends them.
    if (m_delivering)
        return;
    m_delivering = true;
    while (m_next < m_undelivered.size())
        emit byteReceived(quint8(m_undelivered.at(m_next++)));
    m_undelivered.clear();
    m_next = 0;
    m_delivering = false;
}

void SerialPort::dropUndelivered() {
    m_undelivered.clear();
    m_next = 0;
}
