#pragma once

#include <QString>

// Where the collectors of this computer keep their folders, one per line: "/var/lib/kdm" on Linux,
// "%ProgramData%\KDM" on Windows.
QString collectorsRootFolder();

// Someone listens at this local channel address (localChannelAddress()): the socket file is there
// (Linux), the named pipe exists (Windows). Connects to nothing.
bool localChannelExists(const QString& address);
