#pragma once

#include <QObject>
#include <QString>

#include <memory>

// Tells when a device the program waits for may have appeared: an adapter plugged in, a virtual
// port made by another program, its rights set. Off Windows the folder that will hold the device
// (or the nearest folder of its path that is there yet) is watched, so a device node or a link to
// one is seen the moment it is made; on Windows nothing cheap tells, and this stays silent (the
// waiting side tries again by itself).
class DeviceWatch : public QObject {
    Q_OBJECT

public:
    explicit DeviceWatch(QObject* parent = nullptr);
    ~DeviceWatch() override;

    // Watches for `device` (its path); replaces the device watched before. An empty name or one
    // that is no path stops the watch.
    void watch(const QString& device);
    void stop();
    // The device watched now; empty when none.
    QString device() const { return m_device; }

signals:
    // The device is there now, or something about it changed (its owner, its rights): worth a try.
    void deviceMayHaveAppeared();

private:
    struct State;
    std::unique_ptr<State> m_state;
    QString m_device;
};
