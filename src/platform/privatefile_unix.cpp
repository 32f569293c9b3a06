#include "platform/privatefile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

bool writeAll(int fd, const QByteArray& contents) {
    qsizetype written = 0;
    while (written < contents.size()) {
        const ssize_t count =
            ::write(fd, contents.constData() + written, size_t(contents.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += count;
    }
    return ::fsync(fd) == 0;
}

// Opens with `flags`, mode 0600 whatever the umask (the file is never readable by others, not
// even for a moment), writes and syncs.
bool writePrivate(const QByteArray& path, int flags, const QByteArray& contents, QString& error) {
    const int fd = ::open(path.constData(), flags | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        error =
            QStringLiteral("cannot create %1: %2").arg(QFile::decodeName(path), systemError(errno));
        return false;
    }
    // A file made under another umask, or left by an earlier run, gets the mode too.
    const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, contents);
    const int failure = errno;
    ::close(fd);
    if (!ok) {
        error = QStringLiteral("cannot write %1: %2")
                    .arg(QFile::decodeName(path), systemError(failure));
        ::unlink(path.constData());
    }
    return ok;
}

} // namespace

bool createPrivateFile(const QString& path, const QByteArray& contents, QString& error) {
    return writePrivate(QFile::encodeName(path), O_CREAT | O_EXCL, contents, error);
}

bool replacePrivateFile(const QString& path, const QByteArray& contents, QString& error) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".new";
    if (!writePrivate(temporary, O_CREAT | O_TRUNC, contents, error))
        return false;
    if (::rename(temporary.constData(), target.constData()) != 0) {
        error = QStringLiteral("cannot replace %1: %2").arg(path, systemError(errno));
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

QString privateFileProblem(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("cannot read the rights of %1: %2").arg(path, systemError(errno));
    if ((info.st_mode & 0077) != 0)
        return QStringLiteral("%1 is readable by others than its owner (mode %2)")
            .arg(path)
            .arg(info.st_mode & 0777, 4, 8, QLatin1Char('0'));
    return {};
}
