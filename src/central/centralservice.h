#pragma once

#include "central/centralforwarder.h"
#include "central/centralstatus.h"

#include <QObject>

#include <functional>

class QThread;

// The forwarding as the program core runs it: started after the table is opened, with the
// settings of [Central], and stopped at close. Owns the forwarder's thread. Writes one log line
// when the central server goes away and one when it is back, with the changes waiting then; one
// for each new reason of a refusal and one when the changes go out again after it. The same
// lines go to the logging category kdm.central (standard error), never one per attempt.
class CentralService : public QObject {
    Q_OBJECT

public:
    using WriteLog = std::function<void(const QString&)>;

    explicit CentralService(WriteLog logWriter, QObject* parent = nullptr);
    ~CentralService() override;

    // Starts forwarding the table file's changes when the settings say so and can be used; a
    // running forwarder is stopped first. Gives the operator's text of what keeps the settings
    // from being used, else an empty text.
    QString start(const CentralSettings& settings, const QString& tableFile,
                  CentralForwarder::Pacing pacing = {}, PostgresTimeouts timeouts = {});
    // Stops the forwarder and waits for its thread up to waitMs. A statement under way is cut off
    // at once; a login under way takes up to the connect timeout, and should that be longer the
    // thread is left to end with the program, which loses nothing (the central side rolls back
    // what it did not commit).
    void stop(int waitMs = 3000);

    CentralStatus status() const { return m_status; }

signals:
    void statusChanged(const CentralStatus& status);

private:
    void statusReceived(const CentralStatus& status);
    void writeLog(const QString& line);

    WriteLog m_writeLog;
    QThread* m_thread = nullptr;
    CentralForwarder* m_forwarder = nullptr;
    CentralStatus m_status;
    // The server was told away in the log, and not yet back.
    bool m_awayLogged = false;
    QString m_refusalLogged;
};
