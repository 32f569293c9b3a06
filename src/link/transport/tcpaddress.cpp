#include "link/transport/tcpaddress.h"

namespace {

constexpr QStringView Scheme = u"tcp://";

} // namespace

std::optional<TcpAddress> TcpAddress::parse(const QString& text) {
    QStringView rest = QStringView(text).trimmed();
    if (rest.startsWith(Scheme, Qt::CaseInsensitive))
        rest = rest.mid(Scheme.size());
    // A device path never names a server, even one whose file name holds a colon.
    if (rest.isEmpty() || rest.startsWith(u'/') || rest.startsWith(u'\\'))
        return std::nullopt;

    QStringView host;
    QStringView port;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0 || close + 1 >= rest.size() || rest.at(close + 1) != u':')
            return std::nullopt;
        host = rest.mid(1, close - 1);
        port = rest.mid(close + 2);
    } else {
        const qsizetype colon = rest.lastIndexOf(u':');
        // One colon only: a bare IPv6 address needs its brackets to carry a port.
        if (colon <= 0 || rest.indexOf(u':') != colon)
            return std::nullopt;
        host = rest.left(colon);
        port = rest.mid(colon + 1);
    }
    if (host.isEmpty() || port.isEmpty())
        return std::nullopt;
    for (const QChar c : host)
        if (c.isSpace() || c == u'/' || c == u'[' || c == u']')
            return std::nullopt;
    for (const QChar c : port)
        if (!c.isDigit() || c.unicode() > 127)
            return std::nullopt;
    bool ok = false;
    const uint number = port.toUInt(&ok);
    if (!ok || number == 0 || number > 65535)
        return std::nullopt;
    return TcpAddress{host.toString(), quint16(number)};
}

QString TcpAddress::text() const {
    const bool ipv6 = host.contains(u':');
    return (ipv6 ? u'[' + host + u']' : host) + u':' + QString::number(port);
}

QString TcpAddress::setting() const {
    return Scheme.toString() + text();
}
