#pragma once

// The terminal simulator as a serial device server on the loopback address (kdm-terminal-sim
// --tcp 0): the test reads the port it listens on, drives it with control lines on its stdin
// (control() waits for the answer) and reads the ground-truth file with truth(). The terminal's
// memory is kept in a state file, so that kill() and restart() replace the server process by a
// new one on the same port that serves the same terminal and adds to the same ground truth.

#include "groundtruth.h"
#include "simpair.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

class TcpSim {
public:
    TcpSim() = default;
    ~TcpSim() { stop(); }
    TcpSim(const TcpSim&) = delete;
    TcpSim& operator=(const TcpSim&) = delete;

    static QString unavailableReason() {
        const QString sim = SimPair::simulatorPath();
        return QFileInfo(sim).isExecutable() ? QString()
                                             : QStringLiteral("simulator not built: ") + sim;
    }

    // Starts the simulator with `options` (not --tcp, --truth, --state); true once it serves.
    bool start(const QStringList& options, int timeoutMs = 20000) {
        m_truthPath = m_dir.filePath(QStringLiteral("truth.jsonl"));
        m_options = options;
        m_address.clear();
        return launch(QStringLiteral("0"), timeoutMs);
    }

    // The server process dies at once, as a gateway whose power is cut: SIGKILL, no goodbye.
    void kill() {
        pump(0);
        m_process.kill();
        m_process.waitForFinished(5000);
        pump(0);
    }

    // A new server process on the port the killed one had, with the same terminal behind it.
    bool restart(int timeoutMs = 20000) {
        const QString port = m_address.section(QLatin1Char(':'), -1);
        return launch(port, timeoutMs) && m_address.endsWith(QLatin1Char(':') + port);
    }

    // "127.0.0.1:PORT", and as the configuration file keeps it.
    const QString& address() const { return m_address; }
    QString setting() const { return QStringLiteral("tcp://") + m_address; }
    QList<TruthRecord> truth() const { return readTruthRecords(m_truthPath); }

    const QString& log() {
        pump(0);
        return m_log;
    }

    // Sends one control line and returns the simulator's answer ("done..." or "refused: ..."),
    // empty when none came in time.
    QString control(const QString& line, int timeoutMs = 5000) {
        pump(0);
        const qsizetype from = m_log.size();
        m_process.write(line.toUtf8() + '\n');
        m_process.waitForBytesWritten(1000);
        const QString marker = QStringLiteral("control \"%1\" ").arg(line);
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            const qsizetype at = m_log.indexOf(marker, from);
            const qsizetype end = at >= 0 ? m_log.indexOf(QLatin1Char('\n'), at) : -1;
            if (end > at)
                return m_log.mid(at + marker.size(), end - at - marker.size());
            if (deadline.hasExpired() || !pump(20))
                return {};
        }
    }

    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    bool launch(const QString& port, int timeoutMs) {
        m_process.start(SimPair::simulatorPath(),
                        QStringList{QStringLiteral("--tcp"), port, QStringLiteral("--truth"),
                                    m_truthPath, QStringLiteral("--state"),
                                    m_dir.filePath(QStringLiteral("terminal.state"))} +
                            m_options);
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
                if (line.startsWith(QStringLiteral("listening ")))
                    m_address = line.mid(10);
                if (line == QStringLiteral("ready"))
                    return !m_address.isEmpty();
            }
            if (deadline.hasExpired() || !pump(50))
                return false;
        }
    }

    bool pump(int waitMs) {
        if (m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(waitMs);
        const QByteArray text = m_process.readAllStandardError();
        if (!text.isEmpty()) {
            std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
            m_log += QString::fromLocal8Bit(text);
        }
        return m_process.state() != QProcess::NotRunning;
    }

    QTemporaryDir m_dir;
    QString m_truthPath;
    QStringList m_options;
    QString m_address;
    QString m_log;
    QProcess m_process;
};
