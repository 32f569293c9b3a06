#pragma once

#include "collector/collectorlock.h"

#include <QObject>
#include <QString>

#include <functional>

class QEventLoop;
class ServiceHost;
class QTimer;

// The collector's start takes its folder's lock, waiting as long as it takes for what a restart
// could not cure either: a window that collects from the folder itself holds it (the collector
// takes over when the window closes), or the lock file cannot be made (disk full, no right, a
// read-only file system: tried again a second later, the wait doubling up to 30 s). Each state is
// told once, with its reason, in the log and on the service manager's status line; meanwhile the
// collector counts as started and alive for its manager, so a wait never ends in a restart loop.
// Only another collector serving the folder (someone answers on its channel) ends the start: two
// collectors of one line are a mistake that waiting would hide.
class FolderLockWait : public QObject {
    Q_OBJECT

public:
    enum class Result {
        Taken,          // the lock is held: collect
        OtherCollector, // another collector serves the folder
        Stopped,        // the manager or a termination signal asked to stop while waiting
    };
    using Log = std::function<void(const QString& text)>;

    FolderLockWait(CollectorLock& lock, ServiceHost& host, Log log, QObject* parent = nullptr);
    ~FolderLockWait() override;

    // The waits between two tries: while another process holds the lock, and the first after a
    // failure (doubling from there up to the longest).
    void setRetryIntervals(int heldMs, int failedMs, int longestMs);

    // Tries now, and waits in an event loop of its own until the lock is taken or the start ends.
    Result run();

public slots:
    // Ends a wait with Result::Stopped (a termination request).
    void stop();

private:
    void tryNow();
    void finish(Result result);
    void holdersWait(const QString& file, const QString& folder);
    // Says `text` once per change of state: the log, the manager's status line.
    void tell(const QString& text, const QString& status);

    CollectorLock& m_lock;
    ServiceHost& m_host;
    Log m_log;
    QTimer* m_retry;
    QEventLoop* m_loop = nullptr;
    QTimer* m_watchdog;
    int m_heldMs = 1000;
    int m_failedMs = 1000;
    int m_longestMs = 30'000;
    int m_nextFailedMs = 0;
    QString m_told;
    bool m_waited = false;
    bool m_done = false;
    Result m_result = Result::Stopped;
};
