#include "platform/devicewatch.h"

// A COM port's appearance would have to be learnt from device notifications to a window or a
// service's control handler; the waiting side's own retries stand in for them.
struct DeviceWatch::State {};

DeviceWatch::DeviceWatch(QObject* parent)
    : QObject(parent) {}

DeviceWatch::~DeviceWatch() = default;

void DeviceWatch::watch(const QString& device) {
    m_device = device;
}

void DeviceWatch::stop() {
    m_device.clear();
}
