#include "central/centralsettings.h"

#include "base/profilefile.h"
#include "platform/postgresclient.h"

namespace {

const QString Section = QStringLiteral("Central");

} // namespace

QStringList CentralSettings::sslModes() {
    return {QStringLiteral("disable"), QStringLiteral("prefer"), QStringLiteral("require"),
            QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
}

QString CentralSettings::problem() const {
    if (!Enabled)
        return {};
    if (Host.trimmed().isEmpty())
        return QStringLiteral("не указан сервер");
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
