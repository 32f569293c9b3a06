/*
 * Reads the web server's INI file into a WebConfig and checks the result. readWebConfig fills the
 * [Central] settings and the [Web] keys. A value it cannot use is recorded as a problem while the
 * default is kept. Last, it appends WebConfig::problems(), which checks how the listen address,
 * TLS and users fit together and whether the named files can be read. A read with any problem is
 * not ok().
 */
#include "web/webconfig.h"

#include "base/profilefile.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString Web = QStringLiteral("Web");

} // namespace

bool isLoopbackHost(const QString& host) {
    const QString h = host.trimmed().toLower();
    if (h == u"localhost" || h == u"::1" || h == u"[::1]")
        return true;
    static const QRegularExpression ipv4(
        QStringLiteral("^127\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch match = ipv4.match(h);
    if (!match.hasMatch())
        return false;
    for (int i = 1; i <= 3; ++i) {
        if (match.captured(i).toInt() > 255)
            return false;
    }
    return true;
}

QStringList WebConfig::problems() const {
    QStringList found;
    if (!isLoopbackHost(listenHost) && (!tls() || !loginRequired()))
        found << QStringLiteral("Listen=%1 is not this machine's own address: that needs TLS "
                                "(Certificate= and Key=) and users (Users=)")
                     .arg(listenHost);
    if (loginRequired() && !tls())
        found << QStringLiteral("Users= asks for a login, which needs TLS (Certificate= and Key=): "
                                "a password must not cross the network in the clear");
    // tls() looks only at the certificate, so a certificate without a key and a key without a
    // certificate are each reported on their own.
    if (tls() && keyFile.isEmpty())
        found << QStringLiteral("Certificate= is set but Key= is not");
    if (!keyFile.isEmpty() && !tls())
        found << QStringLiteral("Key= is set but Certificate= is not");
    // An empty name means the setting is off and is skipped; readability is checked at the time of
    // reading.
    for (const QString& file : {certificateFile, keyFile, usersFile}) {
        if (!file.isEmpty() && !QFileInfo(file).isReadable())
            found << QStringLiteral("%1 cannot be read").arg(file);
    }
    if (central.Host.trimmed().isEmpty())
        found << QStringLiteral("[Central] Host= names no database server");
    return found;
}

// A missing or unloadable file returns at once with the default config and one problem.
WebConfigRead readWebConfig(const QString& fileName) {
    WebConfigRead read;
    if (!QFileInfo::exists(fileName)) {
        read.problems << QStringLiteral("%1 does not exist").arg(fileName);
        return read;
    }
    const ProfileFile file(fileName);
    if (!file.loadError().isEmpty()) {
        read.problems << file.loadError();
        return read;
    }
    WebConfig& config = read.config;
    config.central = readCentralSettings(file);
    // Enabled is set whatever the [Central] section says.
    config.central.Enabled = true;
    const QString listen =
        file.ReadString(Web, QStringLiteral("Listen"), QStringLiteral("127.0.0.1:8718")).trimmed();
    // host:port, [v6]:port
    static const QRegularExpression hostPort(QStringLiteral("^(\\[[^\\]]+\\]|[^:\\s]+):(\\d+)$"));
    // The host may be a bracketed IPv6 address or any text without a colon or whitespace, and the
    // port must be digits. "[::1]:8718" gives host "::1", while "::1:8718" fails.
    if (const QRegularExpressionMatch match = hostPort.match(listen); match.hasMatch()) {
        config.listenHost = match.captured(1);
        if (config.listenHost.startsWith(u'['))
            config.listenHost = config.listenHost.mid(1, config.listenHost.size() - 2);
        // Port 0: any free one, told in the log.
        const int port = match.captured(2).toInt();
        // A port such as 70000 is reported, and the port stays at the default 8718.
        if (port >= 0 && port < 65536)
            config.listenPort = port;
        else
            read.problems << QStringLiteral("Listen=%1: no such port").arg(listen);
    } else {
        read.problems << QStringLiteral("Listen=%1 is not address:port").arg(listen);
    }
    config.certificateFile = file.ReadString(Web, QStringLiteral("Certificate"), {}).trimmed();
    config.keyFile = file.ReadString(Web, QStringLiteral("Key"), {}).trimmed();
    config.usersFile = file.ReadString(Web, QStringLiteral("Users"), {}).trimmed();
    // An out-of-range value is reported and replaced by its fallback, so the later checks still
    // see a usable config. Threads=1, for example, gives a problem and 16 threads.
    auto number = [&](const QString& key, int fallback, int low, int high) {
        const int value = file.ReadInteger(Web, key, fallback);
        if (value >= low && value <= high)
            return value;
        read.problems
            << QStringLiteral("%1=%2 is not from %3 to %4").arg(key).arg(value).arg(low).arg(high);
        return fallback;
    };
    // The session limit runs from one minute to a week (7 × 24 × 60 = 10080 minutes).
    config.sessionMinutes = number(QStringLiteral("SessionMinutes"), 480, 1, 7 * 24 * 60);
    config.statementSeconds = number(QStringLiteral("StatementSeconds"), 5, 1, 600);
    config.threads = number(QStringLiteral("Threads"), 16, 2, 256);
    // This runs last, so its checks see the final listen host and file names.
    read.problems += config.problems();
    return read;
}
