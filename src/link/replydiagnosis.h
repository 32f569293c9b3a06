#pragma once

#include <QtGlobal>

#include <span>

// Why a reply was not taken, as the service engineer needs to know it. The poll cycle only tells
// "no response" from "incorrect data"; these name the fault on the line.
enum class ReplyFault : quint8 {
    None,          // the frame on its own is a good reply to the request
    NoResponse,    // no byte arrived for the request
    Incomplete,    // fewer bytes than the frame announces (a reply cut short or split by a pause)
    BadCrc,        // as many bytes as announced, but the CRC does not match
    Exception,     // an exception reply (function | 0x80) with a good CRC
    WrongShape,    // a good CRC, but not what was asked for: function, byte count or length
    LeftoverBytes, // a good reply, rejected because bytes of an earlier rejected one lay before it
};

struct ReplyDiagnosis {
    ReplyFault fault = ReplyFault::None;
    quint8 exceptionCode = 0; // for ReplyFault::Exception
};

// Looks at the bytes of one reply, in arrival order, against the request they answer: its
// function and, for a read, the byte count it asked for (-1: not checked). No bytes are
// NoResponse; LeftoverBytes is never reported: it depends on what the poll cycle kept before.
ReplyDiagnosis diagnoseReply(std::span<const quint8> bytes, quint8 function, int byteCount);
