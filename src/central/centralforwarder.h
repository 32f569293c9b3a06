#pragma once

#include "central/centrallink.h"
#include "central/centralstatus.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <optional>

class PostgresDeadline;
class CentralOutbox;
class QTimer;

// Sends the outbox to the central database, on the thread it is moved to, with connections of its
// own (the table file's and the server's), so that a server that is slow, down or hanging holds up
// nothing but this thread, and that only up to the link's timeouts. start() opens the outbox
// (making it, with the backlog, the first time), then the outbox goes out chunk by chunk whenever
// it holds something; after a failure the link is tried again after a pause. Every change of the
// status is told by statusChanged(); while the changes do not go out, the count of those waiting
// is refreshed every few seconds.
//
// A refusal (the login, or the station's changes) is tried again after pauses that double each
// time, so that a server which locks accounts after failed logins is not driven to it; a login
// refusal is tried at once when the password file changes.
class CentralForwarder : public QObject {
    Q_OBJECT

public:
    struct Pacing {
        int chunk = 5000;               // entries per central transaction
        int idleMs = 1000;              // how often an empty outbox is looked at
        int retryMs = 5000;             // after the server could not be reached
        int refusedRetryMs = 5000;      // after the first refusal; doubling with each one after
        int refusedRetryMaxMs = 300000; // the longest pause after refusals
        int watchMs = 2000;             // how often the waiting count and the password file are
                                        // looked at while the changes do not go out
    };

    CentralForwarder(CentralSettings settings, QString tableFile, Pacing pacing,
                     PostgresTimeouts timeouts = {});
    ~CentralForwarder() override;

    // Both on the forwarder's thread (queued).
    void start();
    void stop();
    // Any thread: a call on the server under way ends at once, and none is made after; for an
    // owner that stops and will not wait for a server that may hang.
    void interrupt();

signals:
    void statusChanged(const CentralStatus& status);
    // A line for the event log about something done that is no failure: the tables brought up to
    // a new version, a central side found behind and filled in, the daily totals built.
    void noticed(const QString& line);

private:
    void pump();
    // The central side was found behind (`found`): the station's table is put there. False when
    // that failed (the pause is under way then).
    bool refill(const CentralLink::Outcome& found);
    // One step of building the daily totals; the next turn after a pause as long as the step, so
    // that the stations' forwarding, which waits for each step, gets at least as much time.
    void buildTotalsStep();
    void watch();
    void refreshWaiting();
    // The link failed: the status says why, and the next attempt comes after a pause.
    void pauseAfter(const CentralLink::Outcome& outcome);
    void publish(CentralStatus::State state, const QString& error = {},
                 const QString& message = {});

    CentralSettings m_settings;
    QString m_tableFile;
    Pacing m_pacing;
    PostgresTimeouts m_timeouts;
    std::shared_ptr<PostgresDeadline> m_deadline;
    std::unique_ptr<CentralOutbox> m_outbox;
    std::unique_ptr<CentralLink> m_link;
    QTimer* m_timer = nullptr;
    QTimer* m_watchTimer = nullptr;
    CentralStatus m_status;
    std::optional<CentralStatus> m_published;
    qint64 m_centralSeq = 0;  // the last seq the central side was known to have
    int m_refusedPauseMs = 0; // the pause after the last refusal; 0: none since the last success
    bool m_loginRefused = false;
    QByteArray m_passwordFileSeen; // the password file as it was at the last login attempt
    QElapsedTimer m_building;      // since the first step of building the daily totals
    bool m_stopped = false;
};
