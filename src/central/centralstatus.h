#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

// What the forwarder last knew, for the status panel and the log.
struct CentralStatus {
    enum class State {
        Off,         // no central server configured
        Connecting,  // started, no answer yet
        Forwarding,  // connected, the outbox goes out
        Unreachable, // no connection: retried every few seconds
        Refused,     // the server will not take this station's changes until someone acts
        Refilling,   // the server lost changes it had: the station's table is sent again
    };
    State state = State::Off;
    qint64 waiting = 0;      // changes in the outbox not yet committed centrally
    QDateTime lastForwarded; // local time of the last chunk committed (invalid: none yet)
    QString error;           // why not forwarding, for the log
    QString message;         // the same for the operator, in Russian
};

Q_DECLARE_METATYPE(CentralStatus)

// The status panel's text and its tooltip.
QString centralStatusText(const CentralStatus& status);
QString centralStatusToolTip(const CentralStatus& status);
