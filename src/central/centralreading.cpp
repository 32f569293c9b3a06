#include "central/centralreading.h"

#include "central/centraldeadline.h"
#include "central/centralreader.h"

#include <QThread>

// What the reading's thread and its owner both hold: either may be gone first.
struct CentralReading::Shared {
    std::shared_ptr<CentralDeadline> deadline = std::make_shared<CentralDeadline>();
    CsvExportProgress progress;
};

CentralReading::CentralReading(CentralSettings settings, Work work, CentralTimeouts timeouts,
                               QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_work(std::move(work))
    , m_timeouts(timeouts)
    , m_shared(std::make_shared<Shared>()) {}

CentralReading::~CentralReading() {
    if (!m_thread)
        return;
    cancel();
    // Not waited for: the thread deletes its object once done, in the event loop of the thread
    // that made it, or ends with the program.
    disconnect(m_thread, nullptr, this, nullptr);
    m_thread->setParent(nullptr);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
}

void CentralReading::start() {
    if (m_thread)
        return;
    m_thread = QThread::create(
        [shared = m_shared, settings = m_settings, timeouts = m_timeouts, work = m_work] {
            CentralReader reader(settings, timeouts, shared->deadline);
            work(reader, shared->progress);
        });
    m_thread->setObjectName(QStringLiteral("central reading"));
    connect(m_thread, &QThread::finished, this, [this] {
        m_thread->deleteLater();
        m_thread = nullptr;
        emit finished();
    });
    m_thread->start();
}

void CentralReading::cancel() {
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
