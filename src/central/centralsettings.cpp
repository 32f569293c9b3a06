#include "central/centralsettings.h"

#include "base/profilefile.h"
#include "platform/postgresclient.h"

#include <optional>

namespace {

const QString Section = QStringLiteral("Central");

} // namespace

QStringList CentralSettings::sslModes() {
    return {QStringLiteral("disable"), QStringLiteral("prefer"), QStringLiteral("require"),
            QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
}

QList<CentralSettings::Server> CentralSettings::servers() const {
    QList<Server> result;
    for (const QString& part : Host.split(u',', Qt::SkipEmptyParts)) {
        const QString text = part.trimmed();
        if (text.isEmpty())
            continue;
        Server server{text, Port};
        std::optional<QString> portText;
        if (text.startsWith(u'[')) {
            const qsizetype close = text.indexOf(u']');
            server.host = close < 0 ? text.mid(1) : text.mid(1, close - 1);
            if (close >= 0 && text.mid(close + 1).startsWith(u':'))
                portText = text.mid(close + 2);
        } else if (text.count(u':') == 1) {
            server.host = text.section(u':', 0, 0).trimmed();
            portText = text.section(u':', 1).trimmed();
        }
        if (portText) {
            bool ok = false;
            const int port = portText->toInt(&ok);
            server.port = ok && port >= 1 && port <= 65535 ? port : 0;
        }
        result << server;
    }
    return result;
}

QString CentralSettings::libpqHosts() const {
    QStringList hosts;
    for (const Server& server : servers())
        hosts << server.host;
    return hosts.join(u',');
}

QString CentralSettings::libpqPorts() const {
    QStringList ports;
    for (const Server& server : servers())
        ports << QString::number(server.port);
    return ports.join(u',');
}

QString CentralSettings::serversText() const {
    QStringList texts;
    for (const Server& server : servers())
        texts << (server.host.contains(u':') ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2"))
                     .arg(server.host)
                     .arg(server.port);
    return texts.join(QStringLiteral(", "));
}

QString CentralSettings::problem() const {
    if (!Enabled)
        return {};
    const QList<Server> list = servers();
    if (list.isEmpty())
        return QStringLiteral("не указан сервер");
    for (const Server& server : list) {
        if (server.host.isEmpty())
            return QStringLiteral("в списке серверов пустое имя");
        if (server.port == 0)
            return QStringLiteral("у сервера «%1» неверный порт").arg(server.host);
    }
    if (Database.trimmed().isEmpty())
        return QStringLiteral("не указана база данных");
    if (User.trimmed().isEmpty())
        return QStringLiteral("не указан пользователь");
    if (Station.trimmed().isEmpty())
        return QStringLiteral("не указано имя станции");
    if (Port < 1 || Port > 65535)
        return QStringLiteral("порт должен быть от 1 до 65535");
    if (!sslModes().contains(SslMode))
        return QStringLiteral("неизвестный режим TLS «%1»").arg(SslMode);
    return {};
}

QString centralPasswordFile() {
    if (const QString named = qEnvironmentVariable("PGPASSFILE"); !named.isEmpty())
        return named;
    return PostgresClient::defaultPasswordFile();
}

CentralSettings readCentralSettings(const ProfileFile& file) {
    CentralSettings s;
    s.Enabled = file.ReadBool(Section, QStringLiteral("Enabled"), s.Enabled);
    s.Host = file.ReadString(Section, QStringLiteral("Host"), s.Host).trimmed();
    const int port = file.ReadInteger(Section, QStringLiteral("Port"), s.Port);
    if (port >= 1 && port <= 65535)
        s.Port = port;
    s.Database = file.ReadString(Section, QStringLiteral("Database"), s.Database).trimmed();
    s.User = file.ReadString(Section, QStringLiteral("User"), s.User).trimmed();
    s.Station = file.ReadString(Section, QStringLiteral("Station"), s.Station).trimmed();
    const QString mode =
        file.ReadString(Section, QStringLiteral("SslMode"), s.SslMode).trimmed().toLower();
    if (CentralSettings::sslModes().contains(mode))
        s.SslMode = mode;
    return s;
}

void writeCentralSettings(ProfileFile& file, const CentralSettings& settings) {
    file.WriteBool(Section, QStringLiteral("Enabled"), settings.Enabled);
    file.WriteString(Section, QStringLiteral("Host"), settings.Host);
    file.WriteInteger(Section, QStringLiteral("Port"), settings.Port);
    file.WriteString(Section, QStringLiteral("Database"), settings.Database);
    file.WriteString(Section, QStringLiteral("User"), settings.User);
    file.WriteString(Section, QStringLiteral("Station"), settings.Station);
    file.WriteString(Section, QStringLiteral("SslMode"), settings.SslMode);
}
