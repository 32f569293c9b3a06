#include "platform/accounts.h"

#include <QFile>
#include <QSysInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <vector>

namespace {

struct PasswdEntry {
    QString name;
    gid_t gid = 0;
    bool found = false;
};

PasswdEntry passwdOf(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    PasswdEntry result;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        result.name = QString::fromLocal8Bit(found->pw_name);
        result.gid = found->pw_gid;
        result.found = true;
    }
    return result;
}

QString groupName(gid_t gid) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(65536);
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return {};
}

// The account's groups as the group database has them now: its primary group and every group
// that lists it.
QStringList groupsOf(const PasswdEntry& entry) {
    const QByteArray name = entry.name.toLocal8Bit();
    int count = 64;
    std::vector<gid_t> gids(static_cast<size_t>(count));
    while (::getgrouplist(name.constData(), entry.gid, gids.data(), &count) < 0) {
        if (count <= int(gids.size()))
            count = int(gids.size()) * 2; // a system that does not say how many: try more
        gids.resize(size_t(count));
    }
    QStringList names;
    for (int i = 0; i < count; ++i) {
        if (const QString group = groupName(gids[size_t(i)]); !group.isEmpty())
            names << group;
    }
    names.removeDuplicates();
    return names;
}

SystemAccount accountOfUid(uid_t uid) {
    SystemAccount account;
    account.id = QStringLiteral("uid %1").arg(uid);
    account.superuser = uid == 0;
    account.isProcessAccount = uid == ::geteuid();
    const PasswdEntry entry = passwdOf(uid);
    if (!entry.found)
        return account;
    account.name = entry.name;
    account.groups = groupsOf(entry);
    return account;
}

// The controlling terminal of `pid` from /proc/<pid>/stat (readable by anyone), as "pts/2" or
// "tty1"; empty when it has none.
QString terminalOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // The command's name is in parentheses and may hold anything: the fields follow the last ')'.
    const qsizetype end = text.lastIndexOf(')');
    if (end < 0)
        return {};
    const QList<QByteArray> fields = text.mid(end + 2).split(' ');
    // state, ppid, pgrp, session, tty_nr
    if (fields.size() < 5)
        return {};
    bool ok = false;
    const qulonglong tty = fields[4].toULongLong(&ok);
    if (!ok || tty == 0)
        return {};
    const unsigned major = ::major(dev_t(tty));
    const unsigned minor = ::minor(dev_t(tty));
    if (major >= 136 && major <= 143)
        return QStringLiteral("pts/%1").arg((major - 136) * 256 + minor);
    if (major == 4 && minor < 64)
        return QStringLiteral("tty%1").arg(minor);
    if (major == 4)
        return QStringLiteral("ttyS%1").arg(minor - 64);
    return QStringLiteral("tty %1:%2").arg(major).arg(minor);
}

} // namespace

SystemAccount processAccount() {
    return accountOfUid(::geteuid());
}

SystemAccount accountOf(const PeerCredentials& peer) {
    if (peer.uid < 0)
        return {};
    return accountOfUid(uid_t(peer.uid));
}

QString peerPlace(const PeerCredentials& peer) {
    QString text = QStringLiteral("pid %1").arg(peer.pid);
    if (const QString terminal = terminalOf(peer.pid); !terminal.isEmpty())
        text += QStringLiteral(", ") + terminal;
    return text;
}

QString hostName() {
    return QSysInfo::machineHostName();
}
