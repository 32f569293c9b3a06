#pragma once

#include "collector/collectorstate.h"
#include "shell/programcore.h"

#include <QCborMap>
#include <QObject>

#include <memory>
#include <set>

class LogThrottle;

// What runs in kdm-collector: the program's core, unchanged, with a view that keeps every value for
// the windows, the boxes the core owes the operator turned into log lines and window notices, and
// the operator's actions that windows send carried out on the core.
class Collector : public QObject {
    Q_OBJECT

public:
    explicit Collector(const ProgramPaths& paths, ProgramCoreSeams seams = {},
                       QObject* parent = nullptr);
    ~Collector() override;

    // The core's start-up; the operator's text of what ended it, else empty.
    QString start();
    void close();

    CollectorState& state() { return *m_state; }
    ProgramCore& core() { return *m_core; }

    // A window's request body, checked and carried out: the Answer body.
    QCborMap handleRequest(int clientId, const QCborMap& body);
    // A window went away: what it asked for only while attached (the I/O reading) ends with it.
    void clientDetached(int clientId);

    // A log line of the collector's own, in the core's log.
    void writeLog(const QString& text) { m_core->writeLogLine(text); }

private:
    void connectCore();
    void passNotices();
    // Writes the settings the windows changed, so that they outlive a kill.
    QString saveChangedSettings();
    QCborMap deleteRows(const QList<qint64>& rowids);

    std::unique_ptr<CollectorState> m_state;
    ProgramCore* m_core;
    std::set<int> m_ioClients;
    // Refused requests are a window's doing, at its pace: a few lines a minute reach the log.
    LogThrottle* m_refusals;
};
