#pragma once

#include "link/modbus.h"
#include "link/pollrequest.h"
#include "link/replydiagnosis.h"

#include <QtGlobal>

#include <optional>

class LinkStatistics;

// The receive buffer, as the poll cycle keeps it between two handlers.
struct ReplyFramerState {
    ::RxBuffer RxBuffer{}; // reply bytes, newest at index 0
    qint32 RxCount = 0;    // bytes of the current reply; may exceed the 128 kept
};

// Frames the terminal's replies out of the bytes received. It keeps them in the receive buffer,
// says how long to wait for more (the silence that ends a reply on a serial line, or nothing more
// once a reply has the length its request implies on a line that sends in packets), checks that a
// reply has the shape of the one awaited, drops bytes no request waits for, and keeps the rejected
// start of a reply so that the rest of a reply split by a pause joins it. It touches neither the
// line nor a timer: the poll cycle hands it the bytes and starts its timers as it says.
//
// Modbus RTU replies name no request, so a late reply to an earlier, repeated request could be
// taken for the next one (a ring slot stored under the next number). So bytes that arrive while no
// reply is awaited are dropped, and a reply of another shape is rejected.
class ReplyFramer {
public:
    ReplyFramer(ReplyFramerState& state, LinkStatistics& statistics);

    // Before a request goes out: the bytes still kept never join its reply. A rejected reply had
    // its chance to be completed while its exchange lasted; in front of the next it would only
    // spoil it. They count as late.
    void dropUnhandled();
    // A new exchange begins: `sent` went out whole, and its reply is awaited; empty when nothing
    // went out whole, so that no reply can come.
    void exchangeStarted(const std::optional<PollRequest>& sent);
    // No reply is awaited any more: whatever still arrives answers a request of before.
    void stopAwaiting();
    // Forgets the bytes received; the next byte begins a reply of its own.
    void clear();

    // Takes one received byte into the buffer; false when no reply is awaited (the byte is dropped
    // as late).
    bool take(quint8 b);
    // How long to wait after the byte just taken before the reply counts as complete, in
    // milliseconds, on a line whose longest pause inside a reply is `packetPauseMs` (0: a serial
    // line). The 20 ms of silence that end a reply on a serial line; on a line that sends in
    // packets, nothing once the reply has the length its request and its first bytes imply, a
    // packet pause while it has not, and the silence for a reply whose length cannot be known.
    int replyEndWait(int packetPauseMs) const;

    // The write of a command is awaiting its echo.
    bool awaitsCommandEcho() const;
    // The bytes received have the shape of the reply awaited: its function and, for a read, its
    // byte count. A reply too short or too long to tell fits: the reply check rejects it itself.
    bool fitsAwaited() const;
    // The reply was rejected. True when that fails this exchange, which the statistics then count
    // with the fault found; false for the rest of a split reply joined to its rejected start and
    // rejected again (the same exchange, failed once already). The bytes stay, so that the rest of
    // a reply split by a pause may still join them.
    bool rejected();
    // The reply was accepted (from `device`, or from another address on a shared line): counted,
    // nothing more is awaited and its bytes are done with.
    void accepted(qint32 device);

private:
    // The reply the last request asks for: its function and, for a read, the byte count it
    // carries.
    struct AwaitedReply {
        ModbusFunction function{};
        int byteCount = -1; // -1: not checked (the command write's echo)
    };
    static AwaitedReply awaitedReplyOf(const PollRequest& request);
    // Why the exchange being handled failed, from the bytes that arrived for it.
    ReplyDiagnosis diagnoseFailure() const;

    ReplyFramerState& m_state;
    LinkStatistics& m_statistics;
    std::optional<AwaitedReply> m_awaited;
    // RxCount when the latest request went out or the latest reply was handled: the bytes above it
    // arrived since, those below are the rejected start of this exchange's reply, kept so that the
    // rest of a reply split by a pause joins it.
    qint32 m_rxBaseline = 0;
    // The exchange going on has been counted as failed: a second rejection of its joined bytes
    // costs nothing more.
    bool m_exchangeFailed = false;
};
