#pragma once

#include "collector/collector.h"

#include <QObject>

class CollectorServer;
class QTimer;

// The collector and its windows: the core's values go to every window attached (the whole state
// to one that has just attached, each change to all), and each window's requests are carried out
// and answered.
class CollectorService : public QObject {
    Q_OBJECT

public:
    CollectorService(const ProgramPaths& paths, ProgramCoreSeams seams, QObject* parent = nullptr);
    ~CollectorService() override;

    // Starts the core, then listens for windows. The operator's text of what ended the start-up
    // (for the log and stderr), else empty.
    QString start();
    // Stops listening, then closes the core in its order.
    void close();

    Collector& collector() { return m_collector; }

private:
    void connectServer();

    // The line's statistics go to the windows attached while any is.
    void sendStatistics();

    ProgramPaths m_paths;
    Collector m_collector;
    CollectorServer* m_server;
    QTimer* m_statistics;
};
