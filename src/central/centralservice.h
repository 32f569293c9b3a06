#pragma once

#include "central/centralforwarder.h"
#include "central/centralstatus.h"

#include <QObject>

#include <functional>

class QThread;

// The forwarding as the program core runs it: started after the table is opened, with the
// settings of [Central], and stopped at close. Owns the forwarder's thread. Writes one log line
// when the central server goes away and one when it is back, with the changes waiting then.
class CentralService : public QObject {
    Q_OBJECT

public:
    using WriteLog = std::function<void(const QString&)>;

    explicit CentralService(WriteLog writeLog, QObject* parent = nullptr);
    ~CentralService() override;

    // Starts forwarding the table file's changes when the settings say so and can be used; a
    // running forwarder is stopped first. Gives the operator's text of what keeps the settings
    // from being used, else an empty text.
    QString start(const CentralSettings& settings, const QString& tableFile,
                  CentralForwarder::Pacing pacing = {}, CentralTimeouts timeouts = {});
    // Stops the forwarder and waits for its thread up to waitMs (a statement under way with a
    // hanging server may take longer: the thread is then left to end with the program, which
    // loses nothing, the central side rolls back what it did not commit).
    void stop(int waitMs = 3000);

    CentralStatus status() const { return m_status; }

signals:
    void statusChanged(const CentralStatus& status);

private:
    void statusReceived(const CentralStatus& status);

    WriteLog m_writeLog;
    QThread* m_thread = nullptr;
    CentralForwarder* m_forwarder = nullptr;
    CentralStatus m_status;
    // The server was told away in the log, and not yet back.
    bool m_awayLogged = false;
    QString m_refusalLogged;
};
