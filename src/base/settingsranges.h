#pragma once

#include "base/appsettings.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <array>

// The ranges the values of the configuration file must lie in before the program uses them: those
// of the dialogs that set them, or, for values no dialog limits, what the program can use safely.
// A value outside its range is replaced by its key's default, and each replacement gives one log
// line naming the key. The file itself is left as it is until the close writes what is in use.

namespace SettingRanges {

inline constexpr qint32 PortIndexMax = 8;      // COM1..COM9, and the nine baud rates
inline constexpr qint32 SendIntervalMin = 100; // ms, as the port dialog limits it
inline constexpr qint32 SendIntervalMax = 1000;
inline constexpr qint32 DeviceAddressMin = 1; // a Modbus slave's address, the frames' low byte
inline constexpr qint32 DeviceAddressMax = 247;
inline constexpr qint32 CoordinateMin = -32768; // the desktop's coordinates are 16-bit
inline constexpr qint32 CoordinateMax = 32767;
inline constexpr qint32 WindowSizeMin = 100;
inline constexpr qint32 WindowSizeMax = 16384;
inline constexpr qint32 FontSizeMin = 8; // points, as the list's font dialog limits it
inline constexpr qint32 FontSizeMax = 24;
inline constexpr std::array<qint32, 4> ComponentColumnMin{16, 16, 16, 16};
inline constexpr std::array<qint32, 4> ComponentColumnMax{100, 200, 100, 200};
inline constexpr qint32 ComponentsWidthMin = 64;
inline constexpr qint32 ComponentsWidthMax = 16384;
inline constexpr qint32 ImageMax = 14; // the 15 icons the buttons setup dialog offers
// The clock's hours and minutes. A daily alarm set outside them is kept as stored (and never
// fires): a default would start an input at a time nobody set.
inline constexpr qint32 AlarmHoursMax = 23;
inline constexpr qint32 AlarmMinutesMax = 59;
inline constexpr qint32 GridColumnMin = 8;
inline constexpr qint32 GridColumnMax = 2000;

} // namespace SettingRanges

struct CheckedSettings {
    AppSettings settings;
    QStringList corrections; // log lines, one per value replaced
};

// Every key that loadSettings() reads.
CheckedSettings checkSettingRanges(const AppSettings& loaded);

struct CheckedBounds {
    WindowBounds bounds;
    QStringList corrections;
};

// [MainWindow] or [ConsoleForm] (`section`): positions within the 16-bit coordinates of a
// desktop, sizes of 100 to 16384 pixels.
CheckedBounds checkWindowBounds(const QString& section, const WindowBounds& bounds,
                                const WindowBounds& defaults);

// A window whose title bar would lie on no screen (`screens`, the available areas of the
// desktop's screens) cannot be reached by the operator: it comes back at `defaults`' place on the
// first screen, no larger than that screen. A window the operator can reach stays as it is. No
// screens (none known) leave the bounds as they are.
CheckedBounds placeOnScreens(const QString& section, const WindowBounds& bounds,
                             const QList<QRect>& screens, const WindowBounds& defaults);
