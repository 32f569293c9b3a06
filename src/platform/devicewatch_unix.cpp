#include "platform/devicewatch.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>

struct DeviceWatch::State {
    QFileSystemWatcher* watcher = nullptr;
    QString folder; // the folder watched now
};

namespace {

// The folder that will hold `device`, or the nearest one of its path that is there yet.
QString nearestFolder(const QString& device) {
    // By the path's text: a folder that is not there has no ".." to go up by.
    QString folder = QDir::cleanPath(QFileInfo(device).absolutePath());
    while (!QFileInfo(folder).isDir() && folder != QLatin1String("/"))
        folder = QFileInfo(folder).path();
    return QFileInfo(folder).isDir() ? folder : QString();
}

} // namespace

DeviceWatch::DeviceWatch(QObject* parent)
    : QObject(parent)
    , m_state(std::make_unique<State>()) {}

DeviceWatch::~DeviceWatch() = default;

void DeviceWatch::watch(const QString& device) {
    if (device.isEmpty() || !device.startsWith(u'/')) {
        stop();
        return;
    }
    m_device = device;
    const QString folder = nearestFolder(device);
    if (folder == m_state->folder)
        return;
    if (!m_state->watcher) {
        m_state->watcher = new QFileSystemWatcher(this);
        // A folder of the path made, a node or link made in the folder, its owner or rights
        // changed (udev sets them just after the kernel makes the node): each is a change of the
        // folder to the watcher.
        connect(m_state->watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
            // A folder made on the way to the device is watched in its turn; whatever was made
            // inside it before the watch began is found by the try this signal asks for.
            const QString watched = m_device;
            watch(watched);
            if (QFileInfo::exists(m_device))
                emit deviceMayHaveAppeared();
        });
    }
    if (!m_state->folder.isEmpty())
        m_state->watcher->removePath(m_state->folder);
    m_state->folder.clear();
    if (!folder.isEmpty() && m_state->watcher->addPath(folder))
        m_state->folder = folder;
}

void DeviceWatch::stop() {
    m_device.clear();
    if (m_state->watcher && !m_state->folder.isEmpty())
        m_state->watcher->removePath(m_state->folder);
    m_state->folder.clear();
}
