#include "platform/servicehost.h"

// This build does not talk to the service control manager: a process started as a service is
// refused at attach(), and everything else does nothing.

struct ServiceHost::State {};

ServiceHost::ServiceHost(QObject* parent)
    : QObject(parent)
    , m_state(std::make_unique<State>()) {}

ServiceHost::~ServiceHost() = default;

bool ServiceHost::attach(const QString& serviceName, QString& error) {
    if (serviceName.isEmpty())
        return true;
    error = QStringLiteral("this build cannot run as the Windows service \"%1\"").arg(serviceName);
    return false;
}

void ServiceHost::ready() {}

void ServiceHost::status(const QString& text) {
    Q_UNUSED(text)
}

void ServiceHost::alive() {}

int ServiceHost::watchdogIntervalMs() const {
    return 0;
}

void ServiceHost::stopping() {}

void ServiceHost::stopped(int exitCode) {
    Q_UNUSED(exitCode)
}
