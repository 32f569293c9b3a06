#include "gateway/mqttsettings.h"

#include "base/profilefile.h"

#include <QFile>

namespace {

const QString Section = QStringLiteral("MQTT");

int inRange(int value, int low, int high, int fallback) {
    return value >= low && value <= high ? value : fallback;
}

// A topic level may not hold the wildcards, and the root may not end in a separator.
QString topicRoot(QString text, const QString& fallback) {
    text = text.trimmed();
    while (text.endsWith(u'/'))
        text.chop(1);
    if (text.isEmpty() || text.contains(u'+') || text.contains(u'#') || text.contains(QChar(0)))
        return fallback;
    return text;
}

} // namespace

QString MqttSettings::password() const {
    if (PasswordFile.isEmpty())
        return Password;
    QFile file(PasswordFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

MqttSettings readMqttSettings(const ProfileFile& file, const QString& line) {
    MqttSettings s;
    const auto text = [&](const char* key) {
        return file.ReadString(Section, QLatin1StringView(key), QString()).trimmed();
    };
    s.Enabled = file.ReadBool(Section, QStringLiteral("Enabled"), s.Enabled);
    if (const QString host = text("Host"); !host.isEmpty())
        s.Host = host;
    s.Tls = file.ReadBool(Section, QStringLiteral("Tls"), s.Tls);
    const int defaultPort = s.Tls ? 8883 : s.Port;
    s.Port = inRange(file.ReadInteger(Section, QStringLiteral("Port"), defaultPort), 1, 65535,
                     defaultPort);
    s.Station = text("Station");
    if (s.Station.isEmpty() || s.Station.contains(u'/') || s.Station.contains(u'+') ||
        s.Station.contains(u'#'))
        s.Station = line;
    s.TopicRoot = topicRoot(text("TopicRoot"), QStringLiteral("kdm/") + s.Station);
    s.ClientId = text("ClientId");
    if (s.ClientId.isEmpty())
        s.ClientId = QStringLiteral("kdm-") + s.Station;
    s.User = text("User");
    s.Password = file.ReadString(Section, QStringLiteral("Password"), QString());
    s.PasswordFile = text("PasswordFile");
    s.KeepAlive = inRange(file.ReadInteger(Section, QStringLiteral("KeepAlive"), s.KeepAlive), 5,
                          3600, s.KeepAlive);
    s.CaFile = text("CaFile");
    s.CertFile = text("CertFile");
    s.KeyFile = text("KeyFile");
    return s;
}
