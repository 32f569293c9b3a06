#include "central/centralreading.h"

#include "central/centralreader.h"
#include "storage/postgresdeadline.h"

#include <QThread>
#include <QTimer>

#include <mutex>

namespace {

// An idle connection is given back to the server after this long.
constexpr int IdleMs = 120000;

} // namespace

// What the readings' thread and their owner both hold: either may be gone first.
struct CentralReading::Shared {
    std::shared_ptr<PostgresDeadline> deadline = std::make_shared<PostgresDeadline>();
    CsvExportProgress progress;
    // The owner to tell when a reading is done; null once it is gone.
    std::mutex mutex;
    CentralReading* owner = nullptr;

    void tellOwner() {
        std::lock_guard lock(mutex);
        if (owner)
            QMetaObject::invokeMethod(owner, &CentralReading::readingDone, Qt::QueuedConnection);
    }
};

// Lives on the readings' thread with the reader.
class CentralReading::Worker : public QObject {
public:
    Worker(CentralSettings settings, PostgresTimeouts timeouts, std::shared_ptr<Shared> shared)
        : m_settings(std::move(settings))
        , m_timeouts(timeouts)
        , m_shared(std::move(shared)) {}

    void run(const Work& work) {
        if (!m_reader)
            m_reader = std::make_unique<CentralReader>(m_settings, m_timeouts, m_shared->deadline);
        if (!m_idle) {
            m_idle = new QTimer(this);
            m_idle->setSingleShot(true);
            connect(m_idle, &QTimer::timeout, this, [this] { m_reader->close(); });
        }
        m_idle->stop();
        work(*m_reader, m_shared->progress);
        m_idle->start(IdleMs);
    }

private:
    CentralSettings m_settings;
    PostgresTimeouts m_timeouts;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<CentralReader> m_reader;
    QTimer* m_idle = nullptr;
};

CentralReading::CentralReading(CentralSettings settings, PostgresTimeouts timeouts, QObject* parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
    , m_thread(new QThread)
    , m_worker(new Worker(std::move(settings), timeouts, m_shared)) {
    m_shared->owner = this;
    m_thread->setObjectName(QStringLiteral("central readings"));
    m_worker->moveToThread(m_thread);
    // The worker, and with it the reader and its connection, goes on its own thread once the
    // thread's loop has ended; the thread object after it, on the thread that made it.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread->start();
}

CentralReading::~CentralReading() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->owner = nullptr;
    }
    cancel();
    m_thread->quit();
}

void CentralReading::readingDone() {
    m_running = false;
    emit finished();
}

bool CentralReading::start(Work work) {
    if (m_running)
        return false;
    m_running = true;
    m_shared->progress.total = -1;
    m_shared->progress.written = 0;
    m_shared->progress.cancel = false;
    m_shared->deadline->resetCancel();
    QMetaObject::invokeMethod(m_worker,
                              [worker = m_worker, work = std::move(work), shared = m_shared] {
                                  worker->run(work);
                                  shared->tellOwner();
                              });
    return true;
}

void CentralReading::cancel() {
    if (!m_running)
        return;
    m_shared->progress.cancel = true;
    m_shared->deadline->cancelStatement();
}

bool CentralReading::wasCancelled() const {
    return m_shared->progress.cancel;
}

qint64 CentralReading::total() const {
    return m_shared->progress.total;
}

qint64 CentralReading::written() const {
    return m_shared->progress.written;
}
