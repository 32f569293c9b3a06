#include "platform/localsocket_p.h"

// The named pipe is not there yet: nothing listens and nothing connects, so a window always
// collects by itself.
struct LocalNativeEnd {};

namespace {

QString notSupported() {
    return QStringLiteral("the local channel is not supported on Windows yet");
}

} // namespace

LocalConnection::Handle::Handle(std::unique_ptr<LocalNativeEnd> nativeEnd, const QString& peerName)
    : end(std::move(nativeEnd))
    , peer(peerName) {}

LocalConnection::Handle::~Handle() = default;

void LocalConnection::startNative() {}

void LocalConnection::sendQueued() {}

void LocalConnection::readAvailable() {}

void LocalConnection::applyReading() {}

void LocalConnection::releaseNative() {}

LocalConnection* LocalConnection::connectTo(const QString&, QString& error, QObject*) {
    error = notSupported();
    return nullptr;
}

struct LocalServer::Listener {};

LocalServer::LocalServer(QObject* parent)
    : QObject(parent)
    , m_listener(std::make_unique<Listener>()) {}

LocalServer::~LocalServer() = default;

bool LocalServer::listen(const QString&, QString& error) {
    error = notSupported();
    return false;
}

void LocalServer::close() {}
