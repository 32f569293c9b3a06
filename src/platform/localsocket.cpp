#include "platform/localsocket_p.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

namespace {

// Sent bytes stay at the queue's front until this many (and half the queue) can go at once.
constexpr qsizetype CompactAt = 256 * 1024;

} // namespace

LocalConnection::LocalConnection(std::unique_ptr<Handle> handle, QObject* parent)
    : QObject(parent)
    , m_handle(std::move(handle)) {
    startNative();
}

LocalConnection::~LocalConnection() {
    if (m_handle->open)
        releaseNative();
}

bool LocalConnection::write(const QByteArray& bytes) {
    if (!m_handle->open)
        return false;
    m_handle->queued += bytes;
    flush();
    return true;
}

qint64 LocalConnection::bytesToWrite() const {
    return m_handle->queued.size() - m_handle->sent;
}

void LocalConnection::flush() {
    Handle& handle = *m_handle;
    if (!handle.open)
        return;
    sendQueued();
    if (!handle.open)
        return;
    if (handle.sent == handle.queued.size()) {
        handle.queued.clear();
        handle.sent = 0;
        if (handle.closeWhenSent)
            finish(QStringLiteral("closed by this side"));
    } else if (handle.sent >= CompactAt && handle.sent * 2 >= handle.queued.size()) {
        handle.queued.remove(0, handle.sent);
        handle.sent = 0;
    }
}

void LocalConnection::closeAfterWriting() {
    if (!m_handle->open)
        return;
    m_handle->closeWhenSent = true;
    setReading(false);
    flush();
}

void LocalConnection::close() {
    finish(QStringLiteral("closed by this side"));
}

bool LocalConnection::isOpen() const {
    return m_handle->open;
}

QString LocalConnection::peerText() const {
    return m_handle->peer;
}

void LocalConnection::setReading(bool on) {
    m_handle->reading = on;
    if (m_handle->open)
        applyReading();
}

void LocalConnection::finish(const QString& reason) {
    if (!m_handle->open)
        return;
    m_handle->open = false;
    releaseNative();
    m_handle->queued.clear();
    m_handle->sent = 0;
    // From the event loop, so that whoever closed it is out of its own handler first.
    QMetaObject::invokeMethod(
        this, [this, reason] { emit closed(reason); }, Qt::QueuedConnection);
}

QString localChannelAddress(const QString& dataFolder) {
    const QString folder = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
#ifdef Q_OS_WIN
    // A pipe name is not a path: the folder's name, case-folded as Windows compares paths, and
    // hashed to stay within the pipe name's length.
    const QByteArray hash =
        QCryptographicHash::hash(QDir::toNativeSeparators(folder).toCaseFolded().toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    return QStringLiteral("\\\\.\\pipe\\kdm-collector-") + QString::fromLatin1(hash);
#else
    return folder + QStringLiteral("/kdm-collector.sock");
#endif
}
