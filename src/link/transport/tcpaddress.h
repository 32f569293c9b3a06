#pragma once

#include <QString>

#include <optional>

// Where a serial device server listens: a host (an IP address or a name) and a TCP port. The
// configuration file keeps it as "tcp://host:port"; the operator may type "host:port" as well.
struct TcpAddress {
    QString host;
    quint16 port = 0;

    // "tcp://10.0.0.5:4001", "10.0.0.5:4001", "[fe80::1]:502"; empty for anything else (no
    // port, a port outside 1..65535, blanks inside, a device path).
    static std::optional<TcpAddress> parse(const QString& text);
    // True when `text` names a TCP address rather than a serial device.
    static bool isAddress(const QString& text) { return parse(text).has_value(); }

    // "10.0.0.5:4001" ("[fe80::1]:502"), as the status bar shows it.
    QString text() const;
    // "tcp://10.0.0.5:4001", as the configuration file keeps it.
    QString setting() const;

    bool operator==(const TcpAddress&) const = default;
};
