#pragma once

// A throwaway machine with systemd as PID 1, for the tests that run the collector as systemd runs
// it: the tool systemd-box boots this machine's own systemd in private namespaces on an overlay of
// the root, runs commands inside and reboots it keeping what changed. The tool is
// $KDM_SYSTEMD_BOX, else ../shared/tools/systemd-box beside the source tree, else the copy kept in
// tests/service/ (for a checkout that has no ../shared). One box at a time on a machine.

#include "support/debianpackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <unistd.h>

class SystemdBox {
public:
    explicit SystemdBox(QString name)
        : m_name(std::move(name)) {}
    ~SystemdBox() { stop(); }
    SystemdBox(const SystemdBox&) = delete;
    SystemdBox& operator=(const SystemdBox&) = delete;

    // KDM_SYSTEMD_BOX_TOOL: what CMake found (tests/service/CMakeLists.txt).
    static QString toolPath() {
        if (const QString given = qEnvironmentVariable("KDM_SYSTEMD_BOX"); !given.isEmpty())
            return given;
#ifdef KDM_SYSTEMD_BOX_TOOL
        return QStringLiteral(KDM_SYSTEMD_BOX_TOOL);
#else
        return {};
#endif
    }

    // Why no box can be booted here; empty when one can.
    static QString unavailableReason() {
        if (::geteuid() != 0)
            return QStringLiteral("boots systemd as PID 1 in private namespaces: needs root");
        if (!QFileInfo(toolPath()).isExecutable())
            return QStringLiteral("no systemd-box tool at %1").arg(toolPath());
        for (const char* program : {"/lib/systemd/systemd", "/usr/bin/nsenter", "/usr/bin/unshare"})
            if (!QFileInfo(QLatin1String(program)).isExecutable())
                return QStringLiteral("%1 is not installed").arg(QLatin1String(program));
        if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
            return QStringLiteral("ip (iproute2) is not installed");
        return {};
    }

    // Boots the box (a box of this name left by a killed run is stopped first); the tool's output
    // when it did not boot.
    QString start() {
        tool({QStringLiteral("stop"), m_name});
        const CommandRun boot = tool({QStringLiteral("start"), m_name});
        if (!boot.ok())
            return QStringLiteral("systemd-box start: ") + boot.output;
        m_running = true;
        const CommandRun root = tool({QStringLiteral("root"), m_name});
        m_root = root.output.trimmed();
        if (!root.ok() || !QFileInfo(m_root + QStringLiteral("/etc")).isDir())
            return QStringLiteral("systemd-box root: ") + root.output;
        return {};
    }

    // Powers the box off and boots it again, keeping what changed inside.
    QString reboot() {
        const CommandRun boot = tool({QStringLiteral("reboot"), m_name});
        return boot.ok() ? QString() : QStringLiteral("systemd-box reboot: ") + boot.output;
    }

    void stop() {
        if (!m_running)
            return;
        tool({QStringLiteral("stop"), m_name});
        m_running = false;
    }

    // Runs `command` inside as root.
    CommandRun run(const QStringList& command, int timeoutMs = 120000) const {
        return tool(QStringList{QStringLiteral("run"), m_name} + command, timeoutMs);
    }
    // Runs a shell script inside as root; `args` are its $1, $2, ...
    CommandRun shell(const QString& script, const QStringList& args = {}) const {
        return run(
            QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh")} +
            args);
    }

    // Where a file of the box's root is on this machine (not for /tmp, /run or /dev, which the
    // box mounts for itself).
    QString hostPath(const QString& boxPath) const {
        return m_root + boxPath;
    }

    bool writeFile(const QString& boxPath, const QByteArray& content) const {
        QDir().mkpath(QFileInfo(hostPath(boxPath)).path());
        QFile file(hostPath(boxPath));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(content) == content.size();
    }
    QByteArray readFile(const QString& boxPath) const {
        QFile file(hostPath(boxPath));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool copyIn(const QString& hostFile, const QString& boxPath) const {
        QDir().mkpath(QFileInfo(hostPath(boxPath)).path());
        QFile::remove(hostPath(boxPath));
        return QFile::copy(hostFile, hostPath(boxPath));
    }

    // A property of a unit as `systemctl show` gives it.
    QString unitProperty(const QString& unit, const QString& property) const {
        return run({QStringLiteral("systemctl"), QStringLiteral("show"), QStringLiteral("-P"),
                    property, unit})
            .output.trimmed();
    }

private:
    CommandRun tool(const QStringList& args, int timeoutMs = 120000) const {
        return runCommand(toolPath(), args, timeoutMs);
    }

    QString m_name;
    QString m_root;
    bool m_running = false;
};
