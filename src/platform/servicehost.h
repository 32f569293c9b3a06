#pragma once

#include <QObject>
#include <QString>

#include <memory>

// The collector's side of a service manager (systemd on Linux, the service control manager on
// Windows). Outside a service manager every call does nothing and stopRequested() comes only from
// the termination signals the collector watches itself.
class ServiceHost : public QObject {
    Q_OBJECT

public:
    explicit ServiceHost(QObject* parent = nullptr);
    ~ServiceHost() override;

    // Called once at start, before anything else runs. Windows: when `serviceName` is not empty
    // the process was started by the service control manager, and this connects to it (false,
    // with `error`, when it was not). Linux: notes the notify socket and watchdog interval
    // systemd passed in the environment.
    bool attach(const QString& serviceName, QString& error);
    // Start-up is complete: the table is open and collection runs (systemd READY=1, Windows
    // SERVICE_RUNNING).
    void ready();
    // A line of status the manager shows (systemd STATUS=..., ignored on Windows).
    void status(const QString& text);
    // The event loop is alive: the watchdog's keep-alive. Call at least every watchdogIntervalMs().
    void alive();
    // 0 when the manager watches nothing; else how often alive() must be called, in ms.
    int watchdogIntervalMs() const;
    // The close has begun (systemd STOPPING=1, Windows SERVICE_STOP_PENDING); and finished
    // (Windows SERVICE_STOPPED; call right before the process ends).
    void stopping();
    void stopped(int exitCode);

signals:
    // The manager asks the collector to stop (Windows: stop or shutdown control).
    void stopRequested();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
