#pragma once

#include "central/centrallink.h"
#include "central/centralstatus.h"

#include <QObject>

#include <memory>
#include <optional>

class CentralOutbox;
class QTimer;

// Sends the outbox to the central database, on the thread it is moved to, with connections of its
// own (the table file's and the server's), so that a server that is slow, down or hanging holds up
// nothing but this thread. start() opens the outbox (making it, with the backlog, the first time),
// then the outbox goes out chunk by chunk whenever it holds something; after a failure the link
// is tried again after a pause. Every change of the status is told by statusChanged().
class CentralForwarder : public QObject {
    Q_OBJECT

public:
    struct Pacing {
        int chunk = 5000;           // entries per central transaction
        int idleMs = 1000;          // how often an empty outbox is looked at
        int retryMs = 5000;         // after the server could not be reached
        int refusedRetryMs = 60000; // after the server refused this station
    };

    CentralForwarder(CentralSettings settings, QString tableFile, Pacing pacing,
                     CentralTimeouts timeouts = {});
    ~CentralForwarder() override;

    // Both on the forwarder's thread (queued).
    void start();
    void stop();

signals:
    void statusChanged(const CentralStatus& status);

private:
    void pump();
    void refreshWaiting();
    // The link failed: the status says why, and the next attempt comes after a pause.
    void pauseAfter(const CentralLink::Outcome& outcome);
    void publish(CentralStatus::State state, const QString& error = {},
                 const QString& message = {});

    CentralSettings m_settings;
    QString m_tableFile;
    Pacing m_pacing;
    CentralTimeouts m_timeouts;
    std::unique_ptr<CentralOutbox> m_outbox;
    std::unique_ptr<CentralLink> m_link;
    QTimer* m_timer = nullptr;
    CentralStatus m_status;
    std::optional<CentralStatus> m_published;
    qint64 m_centralSeq = 0; // the last seq the central side was known to have
    bool m_stopped = false;
};
