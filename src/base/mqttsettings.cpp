#include "base/mqttsettings.h"

#include "base/profilefile.h"

#include <QFile>
#include <QFileInfo>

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

bool badTopicLevel(const QString& text) {
    return text.contains(u'+') || text.contains(u'#') || text.contains(QChar(0));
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

QString MqttSettings::problem() const {
    const QString host = Host.trimmed();
    if (host.isEmpty())
        return QStringLiteral("не указан брокер MQTT (имя или адрес компьютера)");
    if (host.contains(u' ') || host.contains(u'/') || host.contains(u':'))
        return QStringLiteral("брокер «%1» — не имя и не адрес компьютера (порт указывается "
                              "отдельно)")
            .arg(Host);
    if (Port < 1 || Port > 65535)
        return QStringLiteral("порт брокера должен быть от 1 до 65535");
    if (TopicRoot.trimmed().isEmpty() || badTopicLevel(TopicRoot) || TopicRoot.endsWith(u'/'))
        return QStringLiteral("корень тем «%1» не подходит: он не может быть пустым, содержать "
                              "знаки + и # и кончаться на /")
            .arg(TopicRoot);
    if (ClientId.trimmed().isEmpty())
        return QStringLiteral("не указан идентификатор клиента MQTT");
    if (ClientId.toUtf8().size() > 65535 || ClientId.contains(QChar(0)))
        return QStringLiteral("идентификатор клиента MQTT не подходит");
    if (!Password.isEmpty() && User.trimmed().isEmpty())
        return QStringLiteral("пароль задан без имени пользователя: брокер его не получит");
    if (!Tls && !(CaFile.isEmpty() && CertFile.isEmpty() && KeyFile.isEmpty()))
        return QStringLiteral("файлы сертификатов используются только с TLS: включите TLS или "
                              "уберите их");
    if (!KeyFile.isEmpty() && CertFile.isEmpty())
        return QStringLiteral("файл ключа клиента указан без файла его сертификата");
    for (const QString& file : {CaFile, CertFile, KeyFile}) {
        if (!file.isEmpty() && !QFileInfo(file).isFile())
            return QStringLiteral("файл «%1» не найден").arg(file);
    }
    return {};
}

void writeMqttSettings(ProfileFile& file, const MqttSettings& before, const MqttSettings& after) {
    const auto text = [&](const char* key, const QString& b, const QString& a) {
        if (a != b)
            file.WriteString(Section, QLatin1StringView(key), a);
    };
    const auto number = [&](const char* key, int b, int a) {
        if (a != b)
            file.WriteInteger(Section, QLatin1StringView(key), a);
    };
    const auto flag = [&](const char* key, bool b, bool a) {
        if (a != b)
            file.WriteBool(Section, QLatin1StringView(key), a);
    };
    flag("Enabled", before.Enabled, after.Enabled);
    text("Host", before.Host, after.Host);
    // The port's default follows Tls: a port read as that default is written with the switch.
    if (after.Port != before.Port || after.Tls != before.Tls)
        file.WriteInteger(Section, QStringLiteral("Port"), after.Port);
    text("Station", before.Station, after.Station);
    text("TopicRoot", before.TopicRoot, after.TopicRoot);
    text("ClientId", before.ClientId, after.ClientId);
    text("User", before.User, after.User);
    text("Password", before.Password, after.Password);
    text("PasswordFile", before.PasswordFile, after.PasswordFile);
    number("KeepAlive", before.KeepAlive, after.KeepAlive);
    flag("Tls", before.Tls, after.Tls);
    text("CaFile", before.CaFile, after.CaFile);
    text("CertFile", before.CertFile, after.CertFile);
    text("KeyFile", before.KeyFile, after.KeyFile);
}
