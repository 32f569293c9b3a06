#pragma once

#include "platform/localsocket.h"

#include <QByteArray>
#include <QString>

#include <memory>

// What a connection holds on every system; the system's own end (a socket, a pipe) is
// LocalNativeEnd, defined by each system's source.
struct LocalNativeEnd;

struct LocalConnection::Handle {
    Handle(std::unique_ptr<LocalNativeEnd> nativeEnd, const QString& peerName);
    ~Handle(); // per system, where LocalNativeEnd is complete

    std::unique_ptr<LocalNativeEnd> end;
    // Queued bytes; those before `sent` are gone already (dropped from the front in bulk).
    QByteArray queued;
    qsizetype sent = 0;
    QString peer;
    bool open = true;
    bool reading = true;
    bool closeWhenSent = false;
};
