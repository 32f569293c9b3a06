#include "platform/servicehost.h"

// No service manager is spoken to yet: every call does nothing, and the collector stops on the
// termination signals it watches itself.
struct ServiceHost::State {};

ServiceHost::ServiceHost(QObject* parent)
    : QObject(parent)
    , m_state(std::make_unique<State>()) {}

ServiceHost::~ServiceHost() = default;

bool ServiceHost::attach(const QString& serviceName, QString& error) {
    Q_UNUSED(serviceName);
    error.clear();
    return true;
}

void ServiceHost::ready() {}

void ServiceHost::status(const QString& text) {
    Q_UNUSED(text);
}

void ServiceHost::alive() {}

int ServiceHost::watchdogIntervalMs() const {
    return 0;
}

void ServiceHost::stopping() {}

void ServiceHost::stopped(int exitCode) {
    Q_UNUSED(exitCode);
}
