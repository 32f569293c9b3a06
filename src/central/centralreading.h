#pragma once

#include "central/centrallink.h"
#include "central/centralsettings.h"
#include "weighings/weighingscsvexport.h"

#include <QObject>

#include <functional>
#include <memory>

class CentralDeadline;
class CentralReader;
class QThread;

// One reading of the central database for the window "Отвесы центральной базы", on a thread of
// its own, so that the window's thread never waits for the server. cancel() asks the server to
// end the statement under way and stops an export between rows; the reading then ends soon, as
// cancelled. A reading still under way when its owner is destroyed is cancelled and left to end
// by itself: nothing waits for it.
class CentralReading : public QObject {
    Q_OBJECT

public:
    // work: runs on the reading's thread with a reader of its own; it keeps what it read where
    // the owner finds it after finished() (shared with it: the owner may be gone by then).
    using Work = std::function<void(CentralReader& reader, CsvExportProgress& progress)>;

    CentralReading(CentralSettings settings, Work work, CentralTimeouts timeouts = {},
                   QObject* parent = nullptr);
    ~CentralReading() override;

    void start();
    // Any time, from the owner's thread.
    void cancel();
    bool isRunning() const { return m_thread != nullptr; }
    bool wasCancelled() const;
    // The export's progress (rows counted and written so far), while it runs.
    qint64 total() const;
    qint64 written() const;

signals:
    // On the owner's thread, once the work is done, failed or cancelled.
    void finished();

private:
    struct Shared;

    CentralSettings m_settings;
    Work m_work;
    CentralTimeouts m_timeouts;
    std::shared_ptr<Shared> m_shared;
    QThread* m_thread = nullptr;
};
