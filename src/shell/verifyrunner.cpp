#include "shell/verifyrunner.h"

#include <QMetaObject>
#include <QThread>

VerifyRunner::VerifyRunner(QObject* parent)
    : QObject(parent) {
    qRegisterMetaType<AuditVerifier::Report>();
}

VerifyRunner::~VerifyRunner() {
    if (m_thread) {
        m_cancel->store(true);
        m_thread->wait();
        delete m_thread;
    }
}

bool VerifyRunner::start(const QString& tableFile) {
    if (m_thread)
        return false;
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_cancel = cancel;
    // The runner outlives the thread (its destructor waits for it), and what the thread posts
    // back is dropped should the runner be gone by the time it would run.
    m_thread = QThread::create([this, tableFile, cancel] {
        AuditVerifier verifier(tableFile);
        const AuditVerifier::Report report = verifier.run(
            [this](const AuditVerifier::Progress& progress) {
                QMetaObject::invokeMethod(
                    this, [this, progress] { emit progressed(progress.done, progress.total); },
                    Qt::QueuedConnection);
            },
            cancel.get());
        QMetaObject::invokeMethod(
            this,
            [this, report] {
                m_thread->wait();
                delete m_thread;
                m_thread = nullptr;
                emit finished(report);
            },
            Qt::QueuedConnection);
    });
    m_thread->start();
    return true;
}

void VerifyRunner::cancel() {
    if (m_cancel)
        m_cancel->store(true);
}

QString verifyVerdict(const AuditVerifier::Report& report) {
    using O = AuditVerifier::Outcome;
    if (report.cancelled)
        return QStringLiteral("Проверка прервана, вывода нет.");
    switch (report.outcome) {
    case O::Clean:
        return QStringLiteral("Все отвесы и записи журнала целы.");
    case O::Unsealed:
        return QStringLiteral("Изменений вне программы не найдено, но часть записей сделана без "
                              "печати (не было ключа).");
    case O::Tampered:
        return QStringLiteral("Найдены изменения вне программы: %1.").arg(report.changes);
    case O::CouldNotCheck:
        break;
    }
    return QStringLiteral("Проверить записи невозможно.");
}
