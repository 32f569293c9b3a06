#include "shell/settingchanges.h"

#include "base/datetimevalue.h"

namespace {

const QStringList BaudRates{QStringLiteral("4800"),  QStringLiteral("9600"),
                            QStringLiteral("19200"), QStringLiteral("38400"),
                            QStringLiteral("57600"), QStringLiteral("115200")};

AuditEntry change(const QString& object, const QString& before, const QString& after) {
    return {
        .action = AuditAction::SettingChange, .object = object, .before = before, .after = after};
}

QString yesNo(bool value) {
    return value ? QStringLiteral("да") : QStringLiteral("нет");
}

QString baudText(qint32 index) {
    return index >= 0 && index < BaudRates.size() ? BaudRates.at(index)
                                                  : QStringLiteral("(номер %1)").arg(index);
}

QString comText(const PortSettings& port) {
    return port.PortName.isEmpty() ? QStringLiteral("COM%1").arg(port.ComportIndex + 1)
                                   : port.PortName;
}

QString dateTimeText(double value) {
    const QDateTime moment = plainDateTime(value);
    return moment.isValid() ? moment.toString(QStringLiteral("dd.MM.yyyy HH:mm"))
                            : QString::number(value, 'g', 17);
}

template <typename T, typename Text>
void compare(QList<AuditEntry>& list, const QString& object, const T& before, const T& after,
             Text text) {
    if (before != after)
        list << change(object, text(before), text(after));
}

} // namespace

namespace SettingChanges {

QList<AuditEntry> port(const PortSettings& b, const PortSettings& a) {
    QList<AuditEntry> list;
    if (comText(b) != comText(a))
        list << change(QStringLiteral("[Settings] Comport"), comText(b), comText(a));
    const auto number = [](qint32 n) { return QString::number(n); };
    compare(list, QStringLiteral("[Settings] Baudrate"), b.BaudrateIndex, a.BaudrateIndex,
            baudText);
    compare(list, QStringLiteral("[Settings] DeviceNumber"), b.DeviceNumber, a.DeviceNumber,
            number);
    compare(list, QStringLiteral("[Settings] SendInterval"), b.SendInterval, a.SendInterval,
            number);
    return list;
}

QList<AuditEntry> buttons(const ButtonRecords& before, const ButtonRecords& after) {
    QList<AuditEntry> list;
    const auto number = [](qint32 n) { return QString::number(n); };
    const auto hhmm = [](const buttons_t& r) {
        return QStringLiteral("%1:%2")
            .arg(r.AlarmHours, 2, 10, QLatin1Char('0'))
            .arg(r.AlarmMinutes, 2, 10, QLatin1Char('0'));
    };
    for (int n = 1; n <= ExtraButtonCount; ++n) {
        const buttons_t& b = before[size_t(n - 1)];
        const buttons_t& a = after[size_t(n - 1)];
        const QString section = QStringLiteral("[ExtButton%1] ").arg(n);
        compare(list, section + QStringLiteral("Name"), b.Name, a.Name,
                [](const QString& s) { return s; });
        compare(list, section + QStringLiteral("Show"), b.Show, a.Show, yesNo);
        compare(list, section + QStringLiteral("Image"), b.Image, a.Image, number);
        compare(list, section + QStringLiteral("Command"), b.Command, a.Command,
                [](qint32 c) { return QStringLiteral("%1 (вход %2)").arg(c).arg(c + 1); });
        compare(list, section + QStringLiteral("OneTimeAlarm"), b.OneTimeAlarm, a.OneTimeAlarm,
                yesNo);
        compare(list, section + QStringLiteral("DateTime"), b.DateTime, a.DateTime, dateTimeText);
        compare(list, section + QStringLiteral("DailyAlarm"), b.DailyAlarm, a.DailyAlarm, yesNo);
        if (b.AlarmHours != a.AlarmHours || b.AlarmMinutes != a.AlarmMinutes)
            list << change(section + QStringLiteral("AlarmHours, AlarmMinutes"), hhmm(b), hhmm(a));
    }
    return list;
}

QList<AuditEntry> central(const CentralSettings& b, const CentralSettings& a) {
    QList<AuditEntry> list;
    const auto text = [](const QString& s) { return s; };
    const QString section = QStringLiteral("[Central] ");
    compare(list, section + QStringLiteral("Enabled"), b.Enabled, a.Enabled, yesNo);
    compare(list, section + QStringLiteral("Host"), b.Host, a.Host, text);
    compare(list, section + QStringLiteral("Port"), b.Port, a.Port,
            [](int n) { return QString::number(n); });
    compare(list, section + QStringLiteral("Database"), b.Database, a.Database, text);
    compare(list, section + QStringLiteral("User"), b.User, a.User, text);
    compare(list, section + QStringLiteral("Station"), b.Station, a.Station, text);
    compare(list, section + QStringLiteral("SslMode"), b.SslMode, a.SslMode, text);
    return list;
}

QList<AuditEntry> gateway(const GatewaySettings& before, const GatewaySettings& after) {
    QList<AuditEntry> list;
    const auto text = [](const QString& s) { return s; };
    const auto number = [](int n) { return QString::number(n); };
    const auto joined = [](const QStringList& l) { return l.join(QStringLiteral(", ")); };
    {
        const ModbusGatewaySettings& b = before.modbus;
        const ModbusGatewaySettings& a = after.modbus;
        const QString section = QStringLiteral("[ModbusTCP] ");
        compare(list, section + QStringLiteral("Enabled"), b.Enabled, a.Enabled, yesNo);
        compare(list, section + QStringLiteral("Address"), b.Address, a.Address, text);
        compare(list, section + QStringLiteral("Port"), b.Port, a.Port, number);
        compare(list, section + QStringLiteral("MaxClients"), b.MaxClients, a.MaxClients, number);
        compare(list, section + QStringLiteral("IdleTimeout"), b.IdleTimeout, a.IdleTimeout,
                number);
        compare(list, section + QStringLiteral("WriteClients"), b.WriteClients, a.WriteClients,
                joined);
    }
    const MqttSettings& b = before.mqtt;
    const MqttSettings& a = after.mqtt;
    const QString section = QStringLiteral("[MQTT] ");
    compare(list, section + QStringLiteral("Enabled"), b.Enabled, a.Enabled, yesNo);
    compare(list, section + QStringLiteral("Host"), b.Host, a.Host, text);
    compare(list, section + QStringLiteral("Port"), b.Port, a.Port, number);
    compare(list, section + QStringLiteral("Tls"), b.Tls, a.Tls, yesNo);
    compare(list, section + QStringLiteral("CaFile"), b.CaFile, a.CaFile, text);
    compare(list, section + QStringLiteral("CertFile"), b.CertFile, a.CertFile, text);
    compare(list, section + QStringLiteral("KeyFile"), b.KeyFile, a.KeyFile, text);
    compare(list, section + QStringLiteral("User"), b.User, a.User, text);
    if (b.Password != a.Password) {
        // The trail is read by everyone who may watch the line: the password stays out of it.
        const auto masked = [](const QString& p) {
            return p.isEmpty() ? QStringLiteral("(не задан)") : QStringLiteral("(задан)");
        };
        list << change(section + QStringLiteral("Password"), masked(b.Password),
                       a.Password.isEmpty() || b.Password.isEmpty()
                           ? masked(a.Password)
                           : QStringLiteral("(задан другой)"));
    }
    compare(list, section + QStringLiteral("Station"), b.Station, a.Station, text);
    compare(list, section + QStringLiteral("TopicRoot"), b.TopicRoot, a.TopicRoot, text);
    compare(list, section + QStringLiteral("ClientId"), b.ClientId, a.ClientId, text);
    compare(list, section + QStringLiteral("PasswordFile"), b.PasswordFile, a.PasswordFile, text);
    compare(list, section + QStringLiteral("KeepAlive"), b.KeepAlive, a.KeepAlive, number);
    return list;
}

QList<AuditEntry> flag(const QString& key, bool before, bool after) {
    if (before == after)
        return {};
    return {change(QStringLiteral("[Settings] ") + key, yesNo(before), yesNo(after))};
}

bool onlyAlarmsDiffer(const ButtonRecords& before, const ButtonRecords& after) {
    for (size_t i = 0; i < before.size(); ++i) {
        buttons_t b = before[i];
        buttons_t a = after[i];
        // What an alarm is: its switches and its times.
        for (buttons_t* r : {&b, &a}) {
            r->OneTimeAlarm = false;
            r->DailyAlarm = false;
            r->AlarmHours = 0;
            r->AlarmMinutes = 0;
            r->DateTime = 0.0;
            r->DailyAlarmFired = 0.0;
        }
        if (!(a == b))
            return false;
    }
    return true;
}

} // namespace SettingChanges
