#pragma once

#include "central/centrallink.h"
#include "central/centralsettings.h"
#include "reports/weighingscsvexport.h"

#include <QObject>

#include <functional>
#include <memory>

class CentralReader;
class QThread;

// The readings of the central database for the window "Отвесы центральной базы", one after
// another on a thread of their own, so that the window's thread never waits for the server. They
// share one reader, whose connection stays open between them (a login and the server's caches
// would cost a small reading more than the reading itself) and is closed after two idle minutes.
// cancel() asks the server to end the statement under way and stops an export between rows; the
// reading then ends soon, as cancelled. Destroyed while a reading runs, it cancels it and leaves
// the thread to end by itself: nothing waits for it.
class CentralReading : public QObject {
    Q_OBJECT

public:
    // work: runs on the readings' thread with their reader; it keeps what it read where the
    // owner finds it after finished() (shared with it: the owner may be gone by then).
    using Work = std::function<void(CentralReader& reader, CsvExportProgress& progress)>;

    explicit CentralReading(CentralSettings settings, PostgresTimeouts timeouts = {},
                            QObject* parent = nullptr);
    ~CentralReading() override;

    // False while a reading runs.
    bool start(Work work);
    // Any time, from the owner's thread.
    void cancel();
    bool isRunning() const { return m_running; }
    bool wasCancelled() const;
    // The export's progress (rows to write, -1 until counted, and rows written so far).
    qint64 total() const;
    qint64 written() const;

signals:
    // On the owner's thread, once the work is done, failed or cancelled.
    void finished();

private:
    struct Shared;
    class Worker;

    void readingDone();

    std::shared_ptr<Shared> m_shared;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
    bool m_running = false;
};
