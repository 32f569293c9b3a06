#include "link/replyframer.h"

#include "link/linkstatistics.h"
#include "link/polltimers.h"

#include <algorithm>
#include <limits>
#include <vector>

ReplyFramer::ReplyFramer(ReplyFramerState& state, LinkStatistics& statistics)
    : m_state(state)
    , m_statistics(statistics) {}

void ReplyFramer::dropUnhandled() {
    if (m_state.RxCount > 0)
        m_statistics.lateByteDropped(quint64(m_state.RxCount));
    clear();
}

void ReplyFramer::exchangeStarted(const std::optional<PollRequest>& sent) {
    m_awaited = sent ? std::optional(awaitedReplyOf(*sent)) : std::nullopt;
    if (m_awaited)
        m_statistics.requestSent(quint8(m_awaited->function));
    m_rxBaseline = 0;
    m_exchangeFailed = false;
}

void ReplyFramer::stopAwaiting() {
    m_awaited.reset();
}

void ReplyFramer::clear() {
    m_state.RxCount = 0;
    m_rxBaseline = 0;
}

bool ReplyFramer::take(quint8 b) {
    if (!m_awaited) {
        m_statistics.lateByteDropped();
        return false;
    }
    m_statistics.replyByteReceived();
    std::copy_backward(m_state.RxBuffer.begin(), m_state.RxBuffer.end() - 1,
                       m_state.RxBuffer.end());
    m_state.RxBuffer[0] = b;
    // Counts on past the 128 bytes kept (CheckReply rejects such a reply), never past its range.
    if (m_state.RxCount < std::numeric_limits<qint32>::max())
        ++m_state.RxCount;
    return true;
}

int ReplyFramer::replyEndWait(int packetPauseMs) const {
    if (packetPauseMs <= 0 || !m_awaited)
        return ReplySilenceInterval;
    // The bytes of this exchange, in arrival order: byte i is at RxBuffer[received - 1 - i].
    const qint32 received = m_state.RxCount - m_rxBaseline;
    if (received <= 0 || received > qint32(m_state.RxBuffer.size()))
        return ReplySilenceInterval;
    const auto byteAt = [&](qint32 i) { return m_state.RxBuffer[size_t(received - 1 - i)]; };
    if (received < 2)
        return packetPauseMs; // the rest of the reply may come in the next packet
    const quint8 function = byteAt(1);
    const auto awaited = quint8(m_awaited->function);
    qint32 length = 0;
    if (function == (awaited | 0x80)) {
        length = 5; // exception reply: address, function, code, CRC
    } else if (function != awaited) {
        // Not the reply awaited: its length is unknown, so only silence can end it.
        return ReplySilenceInterval;
    } else if (m_awaited->function == ModbusFunction::WriteMultipleRegisters) {
        length = 8; // the echo: address, function, start, quantity, CRC
    } else if (received < 3) {
        return packetPauseMs;
    } else {
        length = 5 + byteAt(2); // address, function, byte count, data, CRC
    }
    // Complete: handled at once. Not yet: the rest may follow a packet pause later.
    return received >= length ? 0 : packetPauseMs;
}

bool ReplyFramer::awaitsCommandEcho() const {
    return m_awaited && m_awaited->function == ModbusFunction::WriteMultipleRegisters;
}

ReplyFramer::AwaitedReply ReplyFramer::awaitedReplyOf(const PollRequest& request) {
    switch (request.function) {
    case ModbusFunction::ReadCoils:
    case ModbusFunction::ReadDiscreteInputs:
        return {request.function, (request.quantity + 7) / 8}; // one bit per coil
    case ModbusFunction::ReadHoldingRegisters:
        return {request.function, 2 * request.quantity}; // two bytes per register
    default:
        return {request.function, -1}; // the write's echo carries no byte count
    }
}

bool ReplyFramer::fitsAwaited() const {
    if (!m_awaited || m_state.RxCount < 3 || m_state.RxCount > qint32(m_state.RxBuffer.size()))
        return true;
    const quint8 function = m_state.RxBuffer[size_t(m_state.RxCount - 2)];
    if ((function & 0x7F) != quint8(m_awaited->function))
        return false;
    if (function & 0x80)
        return true; // an exception reply to this request; the reply check rejects it
    return m_awaited->byteCount < 0 ||
           m_state.RxBuffer[size_t(m_state.RxCount - 3)] == m_awaited->byteCount;
}

bool ReplyFramer::rejected() {
    const bool firstFailure = !m_exchangeFailed;
    if (firstFailure) {
        m_exchangeFailed = true;
        m_statistics.exchangeFailed(diagnoseFailure());
    }
    m_rxBaseline = m_state.RxCount;
    return firstFailure;
}

ReplyDiagnosis ReplyFramer::diagnoseFailure() const {
    const qint32 fresh = m_state.RxCount - std::min(m_rxBaseline, m_state.RxCount);
    if (fresh == 0)
        return {ReplyFault::NoResponse};
    if (fresh > qint32(m_state.RxBuffer.size()))
        return {ReplyFault::WrongShape}; // longer than any reply: its start is lost
    std::vector<quint8> bytes(static_cast<size_t>(fresh));
    for (qint32 i = 0; i < fresh; ++i)
        bytes[size_t(i)] = m_state.RxBuffer[size_t(fresh - 1 - i)];
    const ReplyDiagnosis diagnosis =
        m_awaited ? diagnoseReply(bytes, quint8(m_awaited->function), m_awaited->byteCount)
                  : diagnoseReply(bytes, 0, -1);
    if (diagnosis.fault != ReplyFault::None)
        return diagnosis;
    // The reply on its own was good: the bytes kept in front of it spoiled the check.
    return {fresh < m_state.RxCount ? ReplyFault::LeftoverBytes : ReplyFault::WrongShape};
}

void ReplyFramer::accepted(qint32 device) {
    m_awaited.reset();
    const bool fromOtherAddress = m_state.RxCount <= qint32(m_state.RxBuffer.size()) &&
                                  m_state.RxBuffer[size_t(m_state.RxCount - 1)] != quint8(device);
    m_statistics.replyAccepted(fromOtherAddress);
    clear();
}
