#include "platform/filelock.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

struct FileLock::Handle {
    ~Handle() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
};

namespace {

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// An open file to lock, or the step that failed ("create", "open") with its errno.
struct Opened {
    int fd = -1;
    const char* step = "open";
    int error = 0;
};

// Opens `path` for locking: made if missing (readable and writable by the folder's group too,
// as far as the umask lets it), else as it is; read-only when this user may not write it (a file
// left by another user's process can still be locked). Never inherited by a program started from
// here: it would hold the lock past this process.
Opened openForLock(const QByteArray& path) {
    constexpr int Flags = O_CLOEXEC | O_NOCTTY;
    Opened opened;
    opened.fd = ::open(path.constData(), O_RDWR | Flags);
    if (opened.fd < 0 && errno == ENOENT) {
        opened.step = "create";
        opened.fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | Flags, 0664);
        if (opened.fd < 0 && errno == EEXIST) { // made by another process meanwhile
            opened.step = "open";
            opened.fd = ::open(path.constData(), O_RDWR | Flags);
        }
    }
    if (opened.fd < 0 && qstrcmp(opened.step, "open") == 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS))
        opened.fd = ::open(path.constData(), O_RDONLY | Flags);
    opened.error = opened.fd < 0 ? errno : 0;
    return opened;
}

} // namespace

FileLock::FileLock(const QString& fileName)
    : m_fileName(fileName) {}

FileLock::~FileLock() = default;

FileLock::Outcome FileLock::tryLock() {
    if (m_handle)
        return Outcome::Taken;
    m_error.clear();
    const Opened opened = openForLock(QFile::encodeName(m_fileName));
    if (opened.fd < 0) {
        m_error = QStringLiteral("cannot %1 %2: %3")
                      .arg(QLatin1StringView(opened.step), m_fileName, systemError(opened.error));
        return Outcome::Failed;
    }
    auto handle = std::make_unique<Handle>();
    handle->fd = opened.fd;
    int result = 0;
    do
        result = ::flock(handle->fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int code = errno;
        if (code == EWOULDBLOCK)
            return Outcome::HeldElsewhere;
        m_error = QStringLiteral("cannot lock %1: %2").arg(m_fileName, systemError(code));
        return Outcome::Failed;
    }
    m_handle = std::move(handle);
    return Outcome::Taken;
}

void FileLock::unlock() {
    // Closing the file lets go of the lock.
    m_handle.reset();
}

bool FileLock::isHeld() const {
    return m_handle != nullptr;
}

FileLock::Probe FileLock::probe(const QString& fileName) {
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? Probe::Free : Probe::Unknown;
    // Shared, and let go at once: a holder's exclusive lock refuses it.
    Probe probe = Probe::Unknown;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
        probe = Probe::Free;
    else if (errno == EWOULDBLOCK)
        probe = Probe::Held;
    ::close(fd);
    return probe;
}

QString FileLock::holderText(const QString& fileName) {
    struct stat file {};
    if (::stat(QFile::encodeName(fileName).constData(), &file) != 0)
        return {};
    // The system's table of locks: "1: FLOCK  ADVISORY  WRITE 4711 fe:00:10952838 0 EOF", the
    // file named by its device (major:minor, hexadecimal) and inode.
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString device = QStringLiteral("%1:%2")
                               .arg(major(file.st_dev), 2, 16, QLatin1Char('0'))
                               .arg(minor(file.st_dev), 2, 16, QLatin1Char('0'));
    static const QRegularExpression line(QStringLiteral(
        "^\\d+:\\s+FLOCK\\s+\\S+\\s+WRITE\\s+(\\d+)\\s+([0-9a-f]+:[0-9a-f]+):(\\d+)\\s"));
    for (const QByteArray& text : locks.readAll().split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(text));
        if (!m.hasMatch() || m.captured(2) != device ||
            m.captured(3).toULongLong() != quint64(file.st_ino))
            continue;
        const QString pid = m.captured(1);
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        const QString name = comm.open(QIODevice::ReadOnly)
                                 ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                                 : QString();
        return name.isEmpty() ? QStringLiteral("pid %1").arg(pid)
                              : QStringLiteral("pid %1 (%2)").arg(pid, name);
    }
    return {};
}
