#pragma once

#include "weighings/auditverifier.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QThread;

// Runs one AuditVerifier on a thread of its own, so that the window (or the collector's event
// loop) goes on meanwhile: its progress and its report come back as signals on the owner's thread.
// One check at a time; a running check is cancelled when the runner goes.
class VerifyRunner : public QObject {
    Q_OBJECT

public:
    explicit VerifyRunner(QObject* parent = nullptr);
    ~VerifyRunner() override;

    // Starts checking `tableFile` (its key and anchor where SealKey puts them); false, and nothing
    // starts, while a check runs.
    bool start(const QString& tableFile);
    void cancel();
    bool isRunning() const { return m_thread != nullptr; }

signals:
    void progressed(qint64 done, qint64 total);
    void finished(const AuditVerifier::Report& report);

private:
    QThread* m_thread = nullptr;
    std::shared_ptr<std::atomic_bool> m_cancel;
};

// The check's verdict in one line for the window, above the report's lines (Russian).
QString verifyVerdict(const AuditVerifier::Report& report);
