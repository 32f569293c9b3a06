#include "platform/serialdevice.h"

#include "platform/porterror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The folders where serial programs put their lock files (Qt's serial port takes the first it may
// write to; terminal programs use /var/lock, which is /run/lock on current systems).
const QStringList& lockFolders() {
    static const QStringList folders{
        QStringLiteral("/run/lock"),       QStringLiteral("/var/lock"),
        QStringLiteral("/etc/locks"),      QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"), QStringLiteral("/tmp"),
        QStringLiteral("/var/tmp"),        QStringLiteral("/var/lock/lockdev"),
    };
    return folders;
}

// The codes whose text the open may give instead of the code itself (Qt's serial port keeps only
// the words of errno); the same words mean the same code, in whatever language the system speaks.
int codeOfText(const QString& text) {
    static constexpr std::array codes{ENOENT, ENODEV, ENXIO,   EACCES, EPERM,  EBUSY,
                                      EIO,    ENOTTY, ENOTDIR, ELOOP,  EINVAL, EAGAIN};
    for (const int code : codes) {
        if (text == QString::fromLocal8Bit(std::strerror(code)))
            return code;
    }
    return 0;
}

// A serial lock file naming a program: its process number and whether that process still runs.
struct LockHolder {
    QString file;
    qint64 pid = 0;
    bool alive = false;
    QString program; // its name as the system lists it; empty when unknown
};

// The names lock files take for a device, by the path given and by the device a link leads to:
// Qt's serial port names them after the path without "/dev/" and with every other "/" as "_",
// terminal programs after the device's own name in /dev.
QStringList lockNames(const QString& device) {
    QStringList names;
    QStringList paths{device};
    const QString target = QFileInfo(device).canonicalFilePath();
    if (!target.isEmpty() && target != device)
        paths.append(target);
    for (const QString& path : paths) {
        const bool inDev = path.startsWith(QLatin1String("/dev/"));
        QString name = inDev ? path.mid(5) : path;
        name.replace(u'/', u'_');
        names.append(QStringLiteral("LCK..") + name);
        if (inDev)
            names.append(QStringLiteral("LCK..") + QFileInfo(path).fileName());
    }
    names.removeDuplicates();
    return names;
}

// The process number a lock file names: the first number in it (Qt's "pid\nprogram\nhost",
// the terminal programs' "      1234\n"), or a binary one of four bytes (the oldest format).
qint64 lockPid(const QByteArray& content) {
    const QByteArray text = content.trimmed();
    qsizetype digits = 0;
    while (digits < text.size() && text.at(digits) >= '0' && text.at(digits) <= '9')
        ++digits;
    if (digits > 0)
        return text.left(digits).toLongLong();
    if (content.size() == 4) {
        qint32 binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        return binary;
    }
    return 0;
}

std::optional<LockHolder> lockHolder(const QString& device) {
    const QStringList names = lockNames(device);
    QStringList seen;
    for (const QString& folder : lockFolders()) {
        for (const QString& name : names) {
            const QString path = QDir(folder).filePath(name);
            const QString real = QFileInfo(path).canonicalFilePath();
            if (real.isEmpty() || seen.contains(real))
                continue;
            seen.append(real);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const qint64 pid = lockPid(file.read(128));
            if (pid <= 0 || pid == qint64(::getpid()))
                continue;
            LockHolder holder;
            holder.file = path;
            holder.pid = pid;
            holder.alive = ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            if (holder.alive && comm.open(QIODevice::ReadOnly))
                holder.program = QString::fromLocal8Bit(comm.readAll().trimmed());
            return holder;
        }
    }
    return std::nullopt;
}

QString heldBy(const LockHolder& holder) {
    const QString program = holder.program.isEmpty()
                                ? QStringLiteral("программа")
                                : QStringLiteral("программа «%1»").arg(holder.program);
    return QStringLiteral("устройство занято: его держит %1 (pid %2, файл блокировки %3)")
        .arg(program)
        .arg(holder.pid)
        .arg(holder.file);
}

// Slave ends of pseudo terminals: Unix98 ptys (majors 136..143) and the old BSD ones (3).
bool isPseudoTerminal(const struct stat& info) {
    if (!S_ISCHR(info.st_mode))
        return false;
    const unsigned int major = ::major(info.st_rdev);
    return (major >= 136 && major <= 143) || major == 3;
}

QString accountName(uid_t uid) {
    const passwd* found = ::getpwuid(uid);
    return found ? QString::fromLocal8Bit(found->pw_name) : QString::number(uid);
}

QString groupName(gid_t gid) {
    const group* found = ::getgrgid(gid);
    return found ? QString::fromLocal8Bit(found->gr_name) : QString::number(gid);
}

QString modeText(mode_t mode) {
    QString text;
    for (const mode_t bit :
         {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP, S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH}) {
        const char letter = (bit & (S_IRUSR | S_IRGRP | S_IROTH))   ? 'r'
                            : (bit & (S_IWUSR | S_IWGRP | S_IWOTH)) ? 'w'
                                                                    : 'x';
        text += (mode & bit) ? QLatin1Char(letter) : QLatin1Char('-');
    }
    return text;
}

} // namespace

PortRefusal explainPortRefusal(const QString& device, qint64 systemCode,
                               const QString& systemText) {
    using Kind = PortRefusal::Kind;
    if (device.isEmpty())
        return {Kind::Absent, QStringLiteral("устройство не задано")};
    const QByteArray path = QFile::encodeName(device);
    struct stat info = {};
    if (::stat(path.constData(), &info) != 0) {
        const int code = errno;
        return {code == EACCES ? Kind::NoAccess : Kind::Absent, portErrorText(code)};
    }
    if (::euidaccess(path.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        return {Kind::NoAccess,
                QStringLiteral("доступ запрещен (владелец %1, группа %2, права %3)")
                    .arg(accountName(info.st_uid), groupName(info.st_gid), modeText(info.st_mode))};
    }
    const qint64 code = systemCode != 0 ? systemCode : codeOfText(systemText);
    // A lock file speaks for the refusal only when the open was refused at a lock (no system
    // code) or as busy: a program that locks the port by file holds it exclusively as well.
    const std::optional<LockHolder> holder =
        code == 0 || code == EBUSY ? lockHolder(device) : std::nullopt;
    if (holder && holder->alive)
        return {Kind::Busy, heldBy(*holder)};
    if (holder && code == 0) {
        // The open failed at the lock file itself (it gives no system code): one that names a
        // program long gone, and that this account may not remove.
        return {Kind::Busy,
                QStringLiteral("файл блокировки %1 оставила завершившаяся программа (pid %2), "
                               "а удалить его нет прав: удалите его")
                    .arg(holder->file)
                    .arg(holder->pid)};
    }
    if (code == EBUSY) {
        // The exclusive mark (TIOCEXCL) of a real port ends with its holder's last close; that of
        // a pseudo terminal lasts as long as the program that made the terminal keeps it.
        if (isPseudoTerminal(info)) {
            return {Kind::Busy,
                    QStringLiteral("устройство занято: этот виртуальный порт открыт в монопольном "
                                   "режиме другой программой, или эта отметка осталась от "
                                   "программы, завершившейся аварийно (тогда перезапустите "
                                   "программу, создающую этот порт)")};
        }
        return {Kind::Busy, QStringLiteral("устройство занято: его держит в монопольном режиме "
                                           "другая программа")};
    }
    if (code != 0)
        return {code == ENOENT || code == ENODEV || code == ENXIO ? Kind::Absent : Kind::Other,
                portErrorText(code)};
    return {Kind::Other, systemText};
}

std::optional<PortRefusal> holdSerialDevice(qintptr handle, const QString& device) {
    const int fd = int(handle);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        const std::optional<LockHolder> holder = lockHolder(device);
        return PortRefusal{PortRefusal::Kind::Busy,
                           holder && holder->alive
                               ? heldBy(*holder)
                               : QStringLiteral("устройство занято: его держит другая программа, "
                                                "заблокировавшая порт")};
    }
    // Qt's serial port marks the terminal exclusive when it opens it. On a pseudo terminal (a
    // virtual or network serial port) that mark outlives a holder that was killed, and keeps the
    // port from every program without privileges, this one after its restart included: the lock
    // above keeps other programs off instead, and ends with this process.
    ::ioctl(fd, TIOCNXCL);
    return std::nullopt;
}
