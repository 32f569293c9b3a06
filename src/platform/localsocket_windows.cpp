#include "platform/localsocket_p.h"

#include "platform/windowserror.h"

#include <QMetaObject>
#include <QTimer>
#include <QWinEventNotifier>

#include <array>
#include <functional>
#include <utility>

#include <windows.h>

#include <sddl.h>

// The collector's channel on Windows is a named pipe in byte mode, one pipe instance per
// connection. Every read, write and wait for a client is overlapped I/O whose event a
// QWinEventNotifier watches, so all of it runs in the event loop of the thread that owns the
// objects and nothing blocks there.

namespace {

const QString PipePrefix = QStringLiteral("\\\\.\\pipe\\");
constexpr DWORD PipeBufferSize = 64 * 1024;
constexpr DWORD ReadChunk = 64 * 1024;
// The most one write hands the system: a copy of the queue's front, kept until it is taken.
constexpr qsizetype WriteChunk = 64 * 1024;
// Instances of the pipe waiting for clients at any time.
constexpr qsizetype Backlog = 4;
// An instance the system refused is tried again after this long; not in a busy loop.
constexpr int ListenRetryMs = 1000;
// Should more clients than the backlog come at once, each waits that long for the collector's
// next instance, a few times.
constexpr DWORD BusyWaitMs = 200;
constexpr int BusyAttempts = 5;

// What a window's connection may do with the pipe: read and write it, never make an instance of
// it (FILE_CREATE_PIPE_INSTANCE, which GENERIC_WRITE includes), so that no client can pose as the
// collector to the next window.
constexpr DWORD ClientAccess = GENERIC_READ | FILE_WRITE_DATA;
// The rights granted to the interactive users: ClientAccess and the attributes, nothing more.
constexpr DWORD InteractiveRights = FILE_GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES;

const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

// The user `token` stands for (a TOKEN_USER), in a buffer of its own; empty when unknown.
QByteArray tokenUser(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(qsizetype(size), Qt::Uninitialized);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    return buffer;
}

PSID userSid(const QByteArray& user) {
    return reinterpret_cast<const TOKEN_USER*>(user.constData())->User.Sid;
}

// The user this process runs as, as an SDDL SID string ("S-1-5-21-..."); empty when unknown.
QString ownUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    const QByteArray user = tokenUser(token);
    CloseHandle(token);
    wchar_t* text = nullptr;
    if (user.isEmpty() || !ConvertSidToStringSidW(userSid(user), &text))
        return {};
    const QString sid = QString::fromWCharArray(text);
    LocalFree(text);
    return sid;
}

// The pipe's security descriptor: full access for the system, the administrators and the user the
// collector runs as (who makes the pipe's instances); read and write for the interactive users
// (a local or remote desktop session); nobody else is let in. No inherited entries (P).
QString pipeSecurity() {
    QString sddl = QStringLiteral("D:P(A;;GA;;;SY)(A;;GA;;;BA)");
    const QString own = ownUserSid();
    if (!own.isEmpty())
        sddl += QStringLiteral("(A;;GA;;;%1)").arg(own);
    sddl += QStringLiteral("(A;;0x%1;;;IU)").arg(InteractiveRights, 0, 16);
    return sddl;
}

// "pid 4711 (ivanov)", or "pid 4711" when the process's user cannot be read.
QString processText(ULONG pid) {
    QString text = QStringLiteral("pid %1").arg(pid);
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return text;
    HANDLE token = nullptr;
    QByteArray user;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        user = tokenUser(token);
        CloseHandle(token);
    }
    CloseHandle(process);
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (!user.isEmpty() &&
        LookupAccountSidW(nullptr, userSid(user), name, &nameSize, domain, &domainSize, &use))
        text += QStringLiteral(" (%1)").arg(QString::fromWCharArray(name, int(nameSize)));
    return text;
}

// Ends an overlapped operation that may still be under way on `handle`, so its OVERLAPPED and
// buffer may go.
void cancelPending(HANDLE handle, OVERLAPPED& overlapped) {
    CancelIoEx(handle, &overlapped);
    DWORD ignored = 0;
    GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
}

bool isClosedByPeer(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
           error == ERROR_NO_DATA;
}

QString failureText(const char* what, DWORD error) {
    return isClosedByPeer(error)
               ? QStringLiteral("the other side closed the connection")
               : QStringLiteral("%1 failed: %2").arg(QLatin1String(what), windowsErrorText(error));
}

// The client's token, while this thread acts as it: the user and groups it logged on with. The
// client allows identification only (SECURITY_IDENTIFICATION), which is enough to read them.
void readClientToken(HANDLE pipe, PeerCredentials& peer) {
    if (!ImpersonateNamedPipeClient(pipe))
        return;
    HANDLE token = nullptr;
    const bool opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
    RevertToSelf();
    if (!opened)
        return;
    const QByteArray user = tokenUser(token);
    wchar_t* text = nullptr;
    if (!user.isEmpty() && ConvertSidToStringSidW(userSid(user), &text)) {
        peer.userSid = QString::fromWCharArray(text);
        LocalFree(text);
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
    QByteArray groups(qsizetype(size), Qt::Uninitialized);
    if (size && GetTokenInformation(token, TokenGroups, groups.data(), size, &size)) {
        const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.constData());
        for (DWORD i = 0; i < list->GroupCount; ++i) {
            if (ConvertSidToStringSidW(list->Groups[i].Sid, &text)) {
                peer.groupSids << QString::fromWCharArray(text);
                LocalFree(text);
            }
        }
    }
    CloseHandle(token);
}

} // namespace

struct LocalNativeEnd {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE readEvent = nullptr;
    HANDLE writeEvent = nullptr;
    QWinEventNotifier* reader = nullptr; // children of the connection
    QWinEventNotifier* writer = nullptr;
    OVERLAPPED readOverlapped{};
    OVERLAPPED writeOverlapped{};
    QByteArray readBuffer;
    QByteArray inFlight; // the bytes WriteFile has, until it completes
    // Taken from the pipe while reading was off (a read under way when it was switched off):
    // handed on once it is on again.
    QByteArray held;
    bool readPending = false;
    bool writePending = false;

    // Starts the next read, unless one is under way; 0, or the system's error.
    DWORD startRead() {
        if (readPending)
            return 0;
        readOverlapped = OVERLAPPED{};
        readOverlapped.hEvent = readEvent;
        // Completed at once or not, the event is set when the read ends.
        if (ReadFile(pipe, readBuffer.data(), ReadChunk, nullptr, &readOverlapped) ||
            GetLastError() == ERROR_IO_PENDING) {
            readPending = true;
            return 0;
        }
        return GetLastError();
    }
};

PeerCredentials LocalConnection::peerCredentials() const {
    PeerCredentials peer;
    if (!m_handle->open || m_handle->end->pipe == INVALID_HANDLE_VALUE)
        return peer;
    const HANDLE pipe = m_handle->end->pipe;
    ULONG pid = 0;
    if (GetNamedPipeClientProcessId(pipe, &pid))
        peer.pid = qint64(pid);
    ULONG session = 0;
    if (GetNamedPipeClientSessionId(pipe, &session))
        peer.sessionId = qint64(session);
    readClientToken(pipe, peer);
    return peer;
}

LocalConnection::Handle::Handle(std::unique_ptr<LocalNativeEnd> nativeEnd, const QString& peerName)
    : end(std::move(nativeEnd))
    , peer(peerName) {}

LocalConnection::Handle::~Handle() {
    // Closed before, unless the connection was never started.
    if (end && end->pipe != INVALID_HANDLE_VALUE)
        CloseHandle(end->pipe);
}

void LocalConnection::startNative() {
    LocalNativeEnd& end = *m_handle->end;
    end.readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    end.writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!end.readEvent || !end.writeEvent) {
        finish(failureText("CreateEvent", GetLastError()));
        return;
    }
    end.readBuffer.resize(ReadChunk);
    end.reader = new QWinEventNotifier(end.readEvent, this);
    end.writer = new QWinEventNotifier(end.writeEvent, this);
    connect(end.reader, &QWinEventNotifier::activated, this, &LocalConnection::readAvailable);
    // The write under way has ended: what it took is gone from the queue, the rest goes next.
    connect(end.writer, &QWinEventNotifier::activated, this, [this] {
        LocalNativeEnd& e = *m_handle->end;
        if (!e.writePending) {
            ResetEvent(e.writeEvent);
            return;
        }
        DWORD written = 0;
        const bool ok = GetOverlappedResult(e.pipe, &e.writeOverlapped, &written, FALSE);
        const DWORD error = ok ? 0 : GetLastError();
        if (!ok && error == ERROR_IO_INCOMPLETE)
            return;
        e.writePending = false;
        ResetEvent(e.writeEvent);
        e.inFlight.clear();
        if (!ok) {
            finish(failureText("write", error));
            return;
        }
        m_handle->sent += qsizetype(written);
        flush();
    });
    applyReading();
}

void LocalConnection::sendQueued() {
    Handle& handle = *m_handle;
    LocalNativeEnd& end = *handle.end;
    if (end.writePending || handle.sent >= handle.queued.size())
        return;
    // The queue may grow (and move) while the system has the bytes: it gets a copy.
    end.inFlight = handle.queued.mid(handle.sent, WriteChunk);
    end.writeOverlapped = OVERLAPPED{};
    end.writeOverlapped.hEvent = end.writeEvent;
    // Completed at once or not, the event is set when the write ends.
    if (WriteFile(end.pipe, end.inFlight.constData(), DWORD(end.inFlight.size()), nullptr,
                  &end.writeOverlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
        end.writePending = true;
        return;
    }
    end.inFlight.clear();
    finish(failureText("write", GetLastError()));
}

// The read under way has ended: its bytes go on, and the next read starts while reading is on.
void LocalConnection::readAvailable() {
    LocalNativeEnd& end = *m_handle->end;
    if (!end.readPending) {
        ResetEvent(end.readEvent);
        return;
    }
    DWORD got = 0;
    const bool ok = GetOverlappedResult(end.pipe, &end.readOverlapped, &got, FALSE);
    const DWORD error = ok ? 0 : GetLastError();
    if (!ok && error == ERROR_IO_INCOMPLETE)
        return;
    end.readPending = false;
    ResetEvent(end.readEvent);
    if (!ok && error != ERROR_OPERATION_ABORTED) {
        finish(failureText("read", error));
        return;
    }
    const QByteArray bytes(end.readBuffer.constData(), qsizetype(got));
    if (!m_handle->reading) {
        end.held += bytes;
        return;
    }
    // The next read is under way before the receiver runs: it may close the connection.
    if (const DWORD failed = end.startRead()) {
        finish(failureText("read", failed));
        return;
    }
    if (!bytes.isEmpty())
        emit received(bytes);
}

void LocalConnection::applyReading() {
    LocalNativeEnd& end = *m_handle->end;
    if (!m_handle->reading) {
        // The read under way ends now; whatever it took waits in `held`.
        if (end.readPending)
            CancelIoEx(end.pipe, &end.readOverlapped);
        return;
    }
    if (!end.held.isEmpty()) {
        // From the event loop, as bytes always arrive.
        QMetaObject::invokeMethod(
            this,
            [this] {
                LocalNativeEnd& e = *m_handle->end;
                if (!m_handle->open || !m_handle->reading || e.held.isEmpty())
                    return;
                const QByteArray bytes = std::exchange(e.held, QByteArray());
                if (const DWORD failed = e.startRead()) {
                    finish(failureText("read", failed));
                    return;
                }
                emit received(bytes);
            },
            Qt::QueuedConnection);
        return;
    }
    if (const DWORD failed = end.startRead())
        finish(failureText("read", failed));
}

void LocalConnection::releaseNative() {
    LocalNativeEnd& end = *m_handle->end;
    if (end.pipe != INVALID_HANDLE_VALUE) {
        if (end.readPending)
            cancelPending(end.pipe, end.readOverlapped);
        if (end.writePending)
            cancelPending(end.pipe, end.writeOverlapped);
        CloseHandle(end.pipe);
    }
    end.pipe = INVALID_HANDLE_VALUE;
    end.readPending = end.writePending = false;
    end.inFlight.clear();
    end.held.clear();
    // The notifiers may be the ones calling: they go from the event loop, watching nothing.
    for (QWinEventNotifier* notifier : {end.reader, end.writer}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    end.reader = end.writer = nullptr;
    for (HANDLE* event : {&end.readEvent, &end.writeEvent}) {
        if (*event)
            CloseHandle(*event);
        *event = nullptr;
    }
}

LocalConnection* LocalConnection::connectTo(const QString& address, QString& error,
                                            QObject* parent) {
    if (!address.startsWith(PipePrefix, Qt::CaseInsensitive)) {
        error = QStringLiteral("%1 is not a pipe name").arg(address);
        return nullptr;
    }
    HANDLE pipe = INVALID_HANDLE_VALUE;
    DWORD failure = 0;
    for (int attempt = 0; attempt < BusyAttempts; ++attempt) {
        // The collector learns who connects but may not act as them (SECURITY_IDENTIFICATION).
        pipe = CreateFileW(wide(address), ClientAccess, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        failure = GetLastError();
        if (failure != ERROR_PIPE_BUSY)
            break;
        WaitNamedPipeW(wide(address), BusyWaitMs);
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        error = failure == ERROR_FILE_NOT_FOUND
                    ? QStringLiteral("nobody listens at %1").arg(address)
                    : QStringLiteral("cannot connect to %1: %2")
                          .arg(address, windowsErrorText(failure));
        return nullptr;
    }
    ULONG serverPid = 0;
    GetNamedPipeServerProcessId(pipe, &serverPid);
    auto end = std::make_unique<LocalNativeEnd>();
    end->pipe = pipe;
    return new LocalConnection(std::make_unique<Handle>(std::move(end), processText(serverPid)),
                               parent);
}

// ---------------------------------------------------------------------------------------------
// The collector's end: a few instances always wait for clients, as a socket's backlog does, so
// that windows connecting at the same moment all get in at once.

struct LocalServer::Listener {
    // One instance of the pipe waiting for its client.
    struct Waiting {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        HANDLE event = nullptr;
        QWinEventNotifier* notifier = nullptr; // a child of the server
        OVERLAPPED overlapped{};
        bool pending = false;         // the wait is under way
        bool connectedAtOnce = false; // a client came between the instance and the wait
    };

    ~Listener() {
        stop();
        for (Waiting& w : backlog) {
            delete w.notifier;
            if (w.event)
                CloseHandle(w.event);
        }
        if (security)
            LocalFree(security);
    }

    bool listen(const QString& address, QString& error) {
        stop();
        if (!address.startsWith(PipePrefix, Qt::CaseInsensitive)) {
            error = QStringLiteral("%1 is not a pipe name").arg(address);
            return false;
        }
        if (!security && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                             wide(pipeSecurity()), SDDL_REVISION_1, &security, nullptr)) {
            error = QStringLiteral("security descriptor: ") + windowsErrorText(GetLastError());
            return false;
        }
        // The pipe must be this process's own: one of that name made by anyone else (another
        // collector, or a program posing as one) is refused; the first instance's flag says so
        // on Windows, the look for one beforehand where the flag is not kept.
        if (WaitNamedPipeW(wide(address), 1) || GetLastError() != ERROR_FILE_NOT_FOUND) {
            error = QStringLiteral("another process listens at %1").arg(address);
            return false;
        }
        name = address;
        listening = true;
        for (qsizetype i = 0; i < Backlog; ++i) {
            if (!makeInstance(i, i == 0, error)) {
                stop();
                return false;
            }
        }
        return true;
    }

    // A new instance of the pipe in place `i` of the backlog, waiting for a client.
    bool makeInstance(qsizetype i, bool first, QString& error) {
        Waiting& w = backlog[i];
        if (!w.event) {
            w.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (!w.event) {
                error = QStringLiteral("CreateEvent: ") + windowsErrorText(GetLastError());
                return false;
            }
            w.notifier = new QWinEventNotifier(w.event, owner);
            QObject::connect(w.notifier, &QWinEventNotifier::activated, owner,
                             [this, i] { accept(i); });
        }
        SECURITY_ATTRIBUTES attributes{};
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = security;
        attributes.bInheritHandle = FALSE;
        const DWORD openMode =
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        w.pipe = CreateNamedPipeW(
            wide(name), openMode,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, PipeBufferSize, PipeBufferSize, 0, &attributes);
        if (w.pipe == INVALID_HANDLE_VALUE) {
            const DWORD failure = GetLastError();
            error = first && failure == ERROR_ACCESS_DENIED
                        ? QStringLiteral("another process listens at %1").arg(name)
                        : QStringLiteral("cannot make the pipe %1: %2")
                              .arg(name, windowsErrorText(failure));
            return false;
        }
        w.overlapped = OVERLAPPED{};
        w.overlapped.hEvent = w.event;
        ResetEvent(w.event);
        // Overlapped, the call says "under way" or "connected already" through the error code.
        const DWORD result =
            ConnectNamedPipe(w.pipe, &w.overlapped) ? ERROR_PIPE_CONNECTED : GetLastError();
        if (result == ERROR_IO_PENDING) {
            w.pending = true;
            return true;
        }
        if (result == ERROR_PIPE_CONNECTED) {
            // No event for a client that came before the wait: the notifier is woken by hand.
            w.connectedAtOnce = true;
            SetEvent(w.event);
            return true;
        }
        CloseHandle(w.pipe);
        w.pipe = INVALID_HANDLE_VALUE;
        // A client that came and went already.
        if (result == ERROR_NO_DATA)
            return makeInstance(i, first, error);
        error =
            QStringLiteral("cannot wait for clients at %1: %2").arg(name, windowsErrorText(result));
        return false;
    }

    // The client of instance `i`, when one has come: a connection; a new instance takes its place.
    void accept(qsizetype i) {
        Waiting& w = backlog[i];
        if (!listening || w.pipe == INVALID_HANDLE_VALUE) {
            ResetEvent(w.event);
            return;
        }
        bool connected = w.connectedAtOnce;
        if (!connected) {
            DWORD ignored = 0;
            connected = GetOverlappedResult(w.pipe, &w.overlapped, &ignored, FALSE);
            if (!connected && GetLastError() == ERROR_IO_INCOMPLETE)
                return;
        }
        ResetEvent(w.event);
        const HANDLE taken = w.pipe;
        w.pipe = INVALID_HANDLE_VALUE;
        w.pending = false;
        w.connectedAtOnce = false;

        renew(i);
        if (connected) {
            handOver(taken);
        } else {
            // The client left before it was taken.
            CloseHandle(taken);
        }
    }

    // Instance `i` made again; tried again a little later while the system refuses.
    void renew(qsizetype i) {
        QString error;
        if (listening && backlog[i].pipe == INVALID_HANDLE_VALUE && !makeInstance(i, false, error))
            QTimer::singleShot(ListenRetryMs, owner, [this, i] { renew(i); });
    }

    // Closes the waiting instances; connections already made stay.
    void stop() {
        listening = false;
        for (Waiting& w : backlog) {
            if (w.pipe != INVALID_HANDLE_VALUE) {
                if (w.pending)
                    cancelPending(w.pipe, w.overlapped);
                CloseHandle(w.pipe);
            }
            if (w.event)
                ResetEvent(w.event);
            w.pipe = INVALID_HANDLE_VALUE;
            w.pending = false;
            w.connectedAtOnce = false;
        }
    }

    LocalServer* owner = nullptr;
    // Makes the connection of an accepted instance (the server's, which may).
    std::function<void(HANDLE)> handOver;
    QString name;
    PSECURITY_DESCRIPTOR security = nullptr;
    std::array<Waiting, Backlog> backlog;
    bool listening = false;
};

LocalServer::LocalServer(QObject* parent)
    : QObject(parent)
    , m_listener(std::make_unique<Listener>()) {
    m_listener->owner = this;
    m_listener->handOver = [this](HANDLE pipe) {
        ULONG clientPid = 0;
        GetNamedPipeClientProcessId(pipe, &clientPid);
        auto end = std::make_unique<LocalNativeEnd>();
        end->pipe = pipe;
        emit connected(new LocalConnection(
            std::make_unique<LocalConnection::Handle>(std::move(end), processText(clientPid)),
            this));
    };
}

LocalServer::~LocalServer() {
    close();
}

bool LocalServer::listen(const QString& address, QString& error) {
    return m_listener->listen(address, error);
}

void LocalServer::close() {
    m_listener->stop();
}
