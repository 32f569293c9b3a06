#pragma once

// kdm-collector and kdm as processes of their own, for the end-to-end tests of the collector: the
// collector on a data folder with its output kept in a file there, a window with a home and
// temporary folder of its own.
#include "e2e_support.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace e2e {

inline QString collectorProgram() {
    return qEnvironmentVariable("KDM_BINARY_DIR") + QStringLiteral("/kdm-collector");
}

// kdm-collector --data <folder>, its stderr kept in a file of the folder.
class CollectorProcess {
public:
    explicit CollectorProcess(QString folder)
        : m_folder(std::move(folder)) {}
    ~CollectorProcess() { kill(); }

    QString output() const { return m_folder + QStringLiteral("/collector.out"); }

    // Started; `prefix` runs it through another program (setpriv, as another user).
    bool launch(const QStringList& prefix = {}) {
        m_process.setStandardOutputFile(output(), QIODevice::Append);
        m_process.setStandardErrorFile(output(), QIODevice::Append);
        QStringList arguments =
            prefix + QStringList{collectorProgram(), QStringLiteral("--data"), m_folder};
        m_process.start(arguments.takeFirst(), arguments);
        return m_process.waitForStarted(PatienceMs);
    }
    // Started and listening for windows.
    bool start(const QStringList& prefix = {}) {
        if (!launch(prefix))
            return false;
        return waitUntil([this] {
                   return !isRunning() ||
                          readFile(output()).contains("Collector: windows may attach");
               }) &&
               isRunning();
    }
    qint64 processId() const { return m_process.processId(); }
    int exitCode() const { return m_process.exitCode(); }
    bool waitForEnd() { return m_process.waitForFinished(PatienceMs); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    bool terminate() {
        ProgramInstall::terminate(&m_process);
        return m_process.waitForFinished(PatienceMs) &&
               m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    void kill() {
        if (!isRunning())
            return;
        m_process.kill();
        m_process.waitForFinished(PatienceMs);
    }
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray diagnostics() const {
        return "--- collector ---\n" + readFile(output()).right(4000);
    }

private:
    QString m_folder;
    QProcess m_process;
};

// A real `kdm --data <folder>` offscreen, with a home and temporary folder of its own.
class WindowProcess {
public:
    WindowProcess(QString folder, QString home)
        : m_folder(std::move(folder))
        , m_home(std::move(home)) {}
    ~WindowProcess() { kill(); }

    // Variables the window gets beside its own (KDM_COLLECTORS_DIR, say).
    void setEnvironment(const QString& name, const QString& value) { m_extra.insert(name, value); }

    bool start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(m_extra);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/config"));
        env.insert(QStringLiteral("TMPDIR"), m_home);
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(output(), QIODevice::Append);
        m_process.setStandardErrorFile(output(), QIODevice::Append);
        m_process.start(qEnvironmentVariable("KDM_BINARY_DIR") + QStringLiteral("/kdm"),
                        {QStringLiteral("--data"), m_folder});
        return m_process.waitForStarted(PatienceMs);
    }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    void kill() {
        if (!isRunning())
            return;
        m_process.kill();
        m_process.waitForFinished(PatienceMs);
    }
    QString output() const { return m_home + QStringLiteral("/kdm.out"); }

    QProcess& process() { return m_process; }

private:
    QString m_folder;
    QString m_home;
    QProcessEnvironment m_extra;
    QProcess m_process;
};

} // namespace e2e
