#pragma once

#include "platform/accounts.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

// The local channel between a collector and the windows attached to it: on Linux a stream socket
// file (AF_UNIX) in the collector's data folder, on Windows a named pipe. Only the collector's own
// user, root / the administrators, and the members of the channel's group (Linux: the group of
// the data folder, normally "kdm"; Windows: the interactive users) are let in; anyone else is
// refused before a byte is read or written.

// One open connection, either end. Reading and writing never block: bytes arrive through
// received(), writes are queued and go out as the other side takes them.
class LocalConnection : public QObject {
    Q_OBJECT

public:
    ~LocalConnection() override;

    // Connects to the collector listening at `address` (localChannelAddress()); null, with `error`
    // saying why in English for the log, when nobody listens there or the system refuses. Returns
    // at once (a local connect does not wait on a network).
    static LocalConnection* connectTo(const QString& address, QString& error,
                                      QObject* parent = nullptr);

    // Queues `bytes` to be sent; false when the connection is closed.
    bool write(const QByteArray& bytes);
    // Bytes queued and not yet taken by the other side.
    qint64 bytesToWrite() const;
    // Closes at once, dropping what is queued; emits closed() once (from the event loop).
    void close();
    // Closes once everything queued has gone out (a last message before the end), taking nothing
    // more from the other side meanwhile; closed() as for close().
    void closeAfterWriting();
    bool isOpen() const;
    // The peer as the log names it ("uid 1000 (ivanov)", "pid 4711", ...).
    QString peerText() const;
    // Who the peer is, as the system vouches for it, read anew at each call (Windows: the client's
    // token, which needs a message read from it first); not valid() when it cannot be read.
    PeerCredentials peerCredentials() const;
    // Stops taking bytes from the other side while off (they wait in the system's buffers, and the
    // other side's queue grows); on by default.
    void setReading(bool on);

signals:
    void received(const QByteArray& bytes);
    // The other side closed, or the connection failed (`reason` for the log), or close() was
    // called. Emitted once; the object may be deleted (deleteLater) after it.
    void closed(const QString& reason);

private:
    struct Handle;
    explicit LocalConnection(std::unique_ptr<Handle> handle, QObject* parent);
    friend class LocalServer;

    // Per system: watch the handle, take what arrived, follow the reading switch, let go of the
    // handle.
    void startNative();
    // Common: sends (sendQueued), then drops what went out and ends a closeAfterWriting().
    void flush();
    // Per system: sends from the front of the queue, as much as the other side takes now, and
    // watches for room when some is left; on a failure finish()es.
    void sendQueued();
    void readAvailable();
    void applyReading();
    void releaseNative();
    // Common: closes the handle and emits closed(`reason`) once, from the event loop.
    void finish(const QString& reason);

    std::unique_ptr<Handle> m_handle;
};

// The collector's end: listens at an address and hands over each admitted connection.
class LocalServer : public QObject {
    Q_OBJECT

public:
    explicit LocalServer(QObject* parent = nullptr);
    ~LocalServer() override;

    // Starts listening at `address`. A stale socket file of a collector that died is replaced
    // (the caller holds the data folder's lock, so no live collector owns it). False with `error`
    // (English, for the log) when the system refuses.
    bool listen(const QString& address, QString& error);
    void close();

signals:
    // An admitted connection; its parent is this server until the receiver takes it.
    void connected(LocalConnection* connection);
    // A peer outside the allowed users was closed before a byte passed: `peer` names it.
    void refused(const QString& peer);

private:
    struct Listener;
    std::unique_ptr<Listener> m_listener;
};

// Where the collector of `dataFolder` listens: Linux "<dataFolder>/kdm-collector.sock"; Windows
// a pipe name made from the folder's absolute, case-folded path ("\\.\pipe\kdm-collector-<hex>").
QString localChannelAddress(const QString& dataFolder);
