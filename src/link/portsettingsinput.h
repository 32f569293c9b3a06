#pragma once

#include "base/portsettings.h"

#include <QString>
#include <QStringList>

#include <optional>

// The fields of "Интерфейс RS-232" as the operator fills them in: the two list choices and the
// two numbers as typed. Every field is checked before anything is applied, so a bad network
// number can never leave a new port or speed half applied.
struct PortSettingsInput {
    // The request interval's range; a typed value outside it is taken as the nearer end.
    static constexpr qint32 MinSendInterval = 100;
    static constexpr qint32 MaxSendInterval = 1000;
    // The Modbus RTU unit addresses a terminal can have: 0 is the broadcast address (nobody
    // answers, every terminal on the line carries out a command), 248..255 are reserved, and only
    // the low byte goes on the line, so 257 would address unit 1.
    static constexpr qint32 MinDeviceNumber = 1;
    static constexpr qint32 MaxDeviceNumber = 247;

    enum class Field { None, DeviceNumber, SendInterval, ServerAddress };

    struct Check {
        std::optional<PortSettings> settings; // every field valid: the settings to apply
        QString error;                        // otherwise why not, for the operator
        Field field = Field::None;            // and the field to correct
    };

    qint32 ComportIndex = 0;  // entry of "COM1".."COM9"; kept while another line is chosen
    qint32 BaudrateIndex = 1; // entry of "4800".."115200"
    QString DeviceNumber;
    QString SendInterval;
    // Why the network number shown is not the one in the settings; empty when it is.
    QString DeviceNumberNote;
    QString PortName{};      // a serial device chosen instead of COMn; empty for COMn
    bool Tcp = false;        // a serial device server chosen, at ServerAddress
    QString ServerAddress{}; // as typed: "host:port"

    // The fields showing `settings`. An index from the configuration file outside its list shows
    // the list's default entry rather than none. A network number outside 1..247 (from a hand
    // edit of the configuration file) shows the terminal the line really addresses, its low byte,
    // or the default 1 when that byte addresses none, with a note: OK never fails on a field the
    // operator did not touch.
    static PortSettingsInput shown(const PortSettings& settings);
    // "&Стандартные": COM1, 9600, terminal 1, 250 ms.
    static PortSettingsInput defaults();

    // The interval first, then the network number, then the server's address when a server is
    // chosen; the interval is clamped to 100..1000.
    Check check() const;

    // The entries of the two lists.
    static QStringList comPortNames();
    static QStringList baudRateNames();

    // The interval's arrows moved by `steps` from `text` (from `position` when the text is no
    // number): the new position, within 100..1000 and without wrapping round.
    static qint32 stepSendInterval(const QString& text, qint32 position, int steps);
};
