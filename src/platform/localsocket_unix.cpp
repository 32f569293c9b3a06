#include "platform/localsocket_p.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

struct LocalNativeEnd {
    int fd = -1;
    QSocketNotifier* reader = nullptr;
    QSocketNotifier* writer = nullptr;
};

namespace {

// Bytes taken per read call; a connection yields the event loop after ReadBudget of them.
constexpr qsizetype ReadChunk = 64 * 1024;
constexpr qsizetype ReadBudget = 1024 * 1024;

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

QString userName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return {};
}

bool readPeerCredentials(int fd, ucred& credentials) {
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
}

QString peerTextOf(int fd) {
    ucred credentials{};
    if (!readPeerCredentials(fd, credentials))
        return QStringLiteral("unknown peer");
    const QString name = userName(credentials.uid);
    QString text = QStringLiteral("uid %1").arg(credentials.uid);
    if (!name.isEmpty())
        text += QStringLiteral(" (%1)").arg(name);
    return text + QStringLiteral(", pid %1").arg(credentials.pid);
}

// The supplementary groups of process `pid`, from its "Groups:" line.
QList<gid_t> supplementaryGroups(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    QList<gid_t> groups;
    if (!status.open(QIODevice::ReadOnly))
        return groups;
    // A /proc file has no size: it is read to its end, not checked with atEnd().
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("Groups:"))
            continue;
        for (const QByteArray& field : line.mid(7).simplified().split(' ')) {
            bool ok = false;
            const uint gid = field.toUInt(&ok);
            if (ok)
                groups << gid_t(gid);
        }
        break;
    }
    return groups;
}

bool admitted(const ucred& peer, gid_t allowedGroup) {
    if (peer.uid == 0 || peer.uid == ::geteuid() || peer.gid == allowedGroup)
        return true;
    return supplementaryGroups(peer.pid).contains(allowedGroup);
}

// The address as a socket address; false with `error` when the path does not fit one.
bool socketAddress(const QString& address, sockaddr_un& socketAddress, QString& error) {
    const QByteArray path = QFile::encodeName(address);
    socketAddress = {};
    socketAddress.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof socketAddress.sun_path) {
        error = QStringLiteral("socket path too long (%1 bytes, at most %2): %3")
                    .arg(path.size())
                    .arg(sizeof socketAddress.sun_path - 1)
                    .arg(address);
        return false;
    }
    std::memcpy(socketAddress.sun_path, path.constData(), size_t(path.size()));
    return true;
}

} // namespace

LocalConnection::Handle::Handle(std::unique_ptr<LocalNativeEnd> nativeEnd, const QString& peerName)
    : end(std::move(nativeEnd))
    , peer(peerName) {}

LocalConnection::Handle::~Handle() {
    if (end && end->fd >= 0)
        ::close(end->fd);
}

void LocalConnection::startNative() {
    LocalNativeEnd& end = *m_handle->end;
    end.reader = new QSocketNotifier(end.fd, QSocketNotifier::Read, this);
    end.writer = new QSocketNotifier(end.fd, QSocketNotifier::Write, this);
    end.writer->setEnabled(false);
    connect(end.reader, &QSocketNotifier::activated, this, &LocalConnection::readAvailable);
    connect(end.writer, &QSocketNotifier::activated, this, &LocalConnection::flush);
}

void LocalConnection::sendQueued() {
    Handle& handle = *m_handle;
    while (handle.sent < handle.queued.size()) {
        const ssize_t count =
            ::send(handle.end->fd, handle.queued.constData() + handle.sent,
                   size_t(handle.queued.size() - handle.sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            handle.sent += count;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        finish(QStringLiteral("write failed: %1").arg(systemError(errno)));
        return;
    }
    handle.end->writer->setEnabled(bytesToWrite() > 0);
}

void LocalConnection::readAvailable() {
    qsizetype taken = 0;
    QByteArray buffer(ReadChunk, Qt::Uninitialized);
    while (m_handle->open && m_handle->reading && taken < ReadBudget) {
        const ssize_t count = ::recv(m_handle->end->fd, buffer.data(), size_t(buffer.size()), 0);
        if (count > 0) {
            taken += count;
            emit received(buffer.left(count));
            continue;
        }
        if (count == 0) {
            finish(QStringLiteral("the other side closed the connection"));
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            finish(QStringLiteral("read failed: %1").arg(systemError(errno)));
        return;
    }
}

void LocalConnection::applyReading() {
    m_handle->end->reader->setEnabled(m_handle->reading);
}

void LocalConnection::releaseNative() {
    LocalNativeEnd& end = *m_handle->end;
    // The notifiers may be the ones calling: they go from the event loop.
    for (QSocketNotifier* notifier : {end.reader, end.writer}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    end.reader = end.writer = nullptr;
    if (end.fd >= 0)
        ::close(end.fd);
    end.fd = -1;
}

PeerCredentials LocalConnection::peerCredentials() const {
    PeerCredentials peer;
    ucred credentials{};
    if (!m_handle->open || m_handle->end->fd < 0 ||
        !readPeerCredentials(m_handle->end->fd, credentials))
        return peer;
    peer.pid = credentials.pid;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    return peer;
}

LocalConnection* LocalConnection::connectTo(const QString& address, QString& error,
                                            QObject* parent) {
    sockaddr_un target;
    if (!socketAddress(address, target, error))
        return nullptr;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = QStringLiteral("cannot open a local socket: %1").arg(systemError(errno));
        return nullptr;
    }
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        // A local connect does not wait: EAGAIN means the collector's queue of new connections
        // is full, which the caller treats like nobody listening and tries again.
        error = QStringLiteral("cannot connect to %1: %2").arg(address, systemError(errno));
        ::close(fd);
        return nullptr;
    }
    auto end = std::make_unique<LocalNativeEnd>();
    end->fd = fd;
    return new LocalConnection(std::make_unique<Handle>(std::move(end), peerTextOf(fd)), parent);
}

struct LocalServer::Listener {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    QByteArray path;
    gid_t allowedGroup = 0;
};

LocalServer::LocalServer(QObject* parent)
    : QObject(parent)
    , m_listener(std::make_unique<Listener>()) {}

LocalServer::~LocalServer() {
    close();
}

bool LocalServer::listen(const QString& address, QString& error) {
    close();
    sockaddr_un own;
    if (!socketAddress(address, own, error))
        return false;
    const QByteArray path = QFile::encodeName(address);

    struct stat existing {};
    if (::lstat(path.constData(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = QStringLiteral("%1 exists and is not a socket").arg(address);
            return false;
        }
        ::unlink(path.constData());
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = QStringLiteral("cannot open a local socket: %1").arg(systemError(errno));
        return false;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0 ||
        ::listen(fd, 16) != 0) {
        error = QStringLiteral("cannot listen at %1: %2").arg(address, systemError(errno));
        ::close(fd);
        return false;
    }
    // Members of the folder's group ("kdm") may connect; nobody else even reaches accept.
    ::chmod(path.constData(), 0660);
    struct stat folder {};
    struct stat socketFile {};
    const QByteArray folderPath = path.left(path.lastIndexOf('/') + 1);
    if (::stat(folderPath.isEmpty() ? "." : folderPath.constData(), &folder) == 0 &&
        ::stat(path.constData(), &socketFile) == 0 && socketFile.st_gid != folder.st_gid)
        (void)::chown(path.constData(), uid_t(-1), folder.st_gid);
    if (::stat(path.constData(), &socketFile) != 0) {
        error = QStringLiteral("cannot read %1: %2").arg(address, systemError(errno));
        ::close(fd);
        ::unlink(path.constData());
        return false;
    }

    Listener& listener = *m_listener;
    listener.fd = fd;
    listener.path = path;
    listener.allowedGroup = socketFile.st_gid;
    listener.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(listener.notifier, &QSocketNotifier::activated, this, [this] {
        Listener& l = *m_listener;
        for (;;) {
            const int peer = ::accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (peer < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return; // EAGAIN: all taken; anything else: the next activation tries again
            }
            const QString text = peerTextOf(peer);
            ucred credentials{};
            if (!readPeerCredentials(peer, credentials) || !admitted(credentials, l.allowedGroup)) {
                ::close(peer);
                emit refused(text);
                continue;
            }
            auto end = std::make_unique<LocalNativeEnd>();
            end->fd = peer;
            emit connected(new LocalConnection(
                std::make_unique<LocalConnection::Handle>(std::move(end), text), this));
        }
    });
    return true;
}

void LocalServer::close() {
    Listener& listener = *m_listener;
    if (listener.fd < 0)
        return;
    // It may be the one calling (a handler of connected() closing the server).
    listener.notifier->setEnabled(false);
    listener.notifier->deleteLater();
    listener.notifier = nullptr;
    ::close(listener.fd);
    listener.fd = -1;
    ::unlink(listener.path.constData());
}
