#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Why a serial port could not be opened, as an administrator needs it: the kind of trouble, which
// decides what to wait for, and the reason in Russian for the log.
struct PortRefusal {
    enum class Kind {
        Absent,   // no such device (yet): an adapter not plugged in, a virtual port not made
        NoAccess, // the device is there, but this account may not use it
        Busy,     // the device is there and another program holds it
        Other,
    };
    Kind kind = Kind::Other;
    QString reason; // "нет такого устройства", "устройство занято: ..."
};

// Why the serial device `device` could not be opened. `systemCode` is the error code of the failed
// open (errno, GetLastError()), 0 when the open gave none but `systemText`, its words. Off Windows
// the device is looked at as well, so that the reason is the one that holds now: whether it is
// there, whether this account may use it, a serial lock file (LCK..name) naming a live program
// that holds it, and for a port held exclusively whether it is a pseudo terminal, whose exclusive
// mark outlives a holder that died.
PortRefusal explainPortRefusal(const QString& device, qint64 systemCode, const QString& systemText);

// Keeps other programs off the serial device this program has just opened (`handle`: its file
// descriptor off Windows) with a lock the system drops when the process ends, however it ends:
// an advisory lock on the open device, never the exclusive mark that a pseudo terminal keeps after
// its holder died. The refusal when another program holds the device that way; nothing when the
// device is this program's now. On Windows the port is opened for this program alone already.
std::optional<PortRefusal> holdSerialDevice(qintptr handle, const QString& device);
