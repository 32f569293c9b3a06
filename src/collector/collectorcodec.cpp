/*
 * Turns the collector protocol's request and answer bodies into C++ values and back: every encode
 * function writes a CBOR map or array and its decode counterpart checks each field's type and
 * range before it builds the value. decodeRequest() maps an action name to
 * CollectorRequest::Action by its place in ActionNames and then reads only the fields that action
 * carries, handing port, button, central, gateway and row-id fields to their own decoders. Any
 * failure leaves one operator text naming the first bad field, and no request is returned. The
 * remaining functions carry answers, window access, software identity, central status and audit
 * reports, and requestAccess() says which access action a request needs, with the current buttons
 * deciding between two of them.
 */
#include "collector/collectorcodec.h"

#include "base/settingsranges.h"
#include "shell/settingchanges.h"

#include <QCborArray>
#include <QDateTime>

#include <cmath>
#include <limits>

namespace {

namespace F = CollectorField;

// The longest text a field may carry: names, hosts and paths are far shorter.
constexpr qsizetype MaxTextLength = 1024;

// The text every decoder puts in `error`; it names the protocol key, so the operator can tell
// which field was refused.
QString badField(QLatin1StringView field) {
    return QStringLiteral("Служба сбора данных отклонила запрос: неверное поле «%1».").arg(field);
}

// Readers of one field each: the value, or nothing with `error` naming the field.
class FieldReader {
public:
    FieldReader(const QCborMap& map, QString& error)
        : m_map(map)
        , m_error(error) {}

    bool failed() const { return !m_error.isEmpty(); }

    // A missing key reads as an invalid CBOR value and fails like a wrong type.
    bool boolean(QLatin1StringView key) {
        const QCborValue value = m_map.value(key);
        if (!value.isBool())
            return fail(key), false;
        return value.toBool();
    }

    // Both bounds are inclusive; on failure `min` is returned, which is always within the range
    // the caller casts to.
    qint64 integer(QLatin1StringView key, qint64 min, qint64 max) {
        const QCborValue value = m_map.value(key);
        if (!value.isInteger() || value.toInteger() < min || value.toInteger() > max)
            return fail(key), min;
        return value.toInteger();
    }

    // An integer is taken as a real too; a missing or non-number value becomes NaN, so it fails
    // the same finiteness test as an infinity or a NaN that was sent.
    double real(QLatin1StringView key) {
        const QCborValue value = m_map.value(key);
        const double number = value.isDouble()    ? value.toDouble()
                              : value.isInteger() ? double(value.toInteger())
                                                  : std::nan("");
        if (!std::isfinite(number))
            return fail(key), 0.0;
        return number;
    }

    // A string longer than MaxTextLength fails instead of being cut, so a setting is never stored
    // shortened.
    QString text(QLatin1StringView key) {
        const QCborValue value = m_map.value(key);
        if (!value.isString() || value.toString().size() > MaxTextLength)
            return fail(key), QString();
        return value.toString();
    }

private:
    // Only the first failure is kept, so the operator is told of the first bad field in reading
    // order, and an error set earlier by the caller is never overwritten.
    void fail(QLatin1StringView key) {
        if (m_error.isEmpty())
            m_error = badField(key);
    }

    const QCborMap& m_map;
    QString& m_error;
};

// The place of each name is the CollectorRequest::Action value: actionNamed() and encodeRequest()
// both index by it, so the list must follow the enum's order exactly.
constexpr QLatin1StringView ActionNames[] = {
    QLatin1StringView("collection"),   QLatin1StringView("rereadTotals"),
    QLatin1StringView("pressButton"),  QLatin1StringView("portSetup"),
    QLatin1StringView("buttonsSetup"), QLatin1StringView("autostart"),
    QLatin1StringView("centralSetup"), QLatin1StringView("deleteRows"),
    QLatin1StringView("ioState"),      QLatin1StringView("access"),
    QLatin1StringView("verify"),       QLatin1StringView("cancelVerify"),
    QLatin1StringView("gatewaySetup"),
};

// The access actions as a window is told of them.
constexpr std::pair<AccessAction, QLatin1StringView> AccessNames[] = {
    {AccessAction::Watch, QLatin1StringView("watch")},
    {AccessAction::Collection, QLatin1StringView("collection")},
    {AccessAction::Autostart, QLatin1StringView("autostart")},
    {AccessAction::RereadTotals, QLatin1StringView("rereadTotals")},
    {AccessAction::PressButton, QLatin1StringView("pressButton")},
    {AccessAction::ButtonAlarms, QLatin1StringView("buttonAlarms")},
    {AccessAction::ButtonsSetup, QLatin1StringView("buttonsSetup")},
    {AccessAction::PortSetup, QLatin1StringView("portSetup")},
    {AccessAction::CentralSetup, QLatin1StringView("centralSetup")},
    {AccessAction::DeleteRows, QLatin1StringView("deleteRows")},
    {AccessAction::GatewaySetup, QLatin1StringView("gatewaySetup")},
};

// Exact, case-sensitive match; for example "deleteRows" is at place 7 and gives Action(7), while
// "DeleteRows" gives nothing.
std::optional<CollectorRequest::Action> actionNamed(const QString& name) {
    for (size_t i = 0; i < std::size(ActionNames); ++i) {
        if (name == ActionNames[i])
            return CollectorRequest::Action(i);
    }
    return std::nullopt;
}

// Button record keys, as the configuration file names them.
namespace B {
constexpr QLatin1StringView Show{"Show"};
constexpr QLatin1StringView OneTimeAlarm{"OneTimeAlarm"};
constexpr QLatin1StringView DailyAlarm{"DailyAlarm"};
constexpr QLatin1StringView Image{"Image"};
constexpr QLatin1StringView Command{"Command"};
constexpr QLatin1StringView AlarmMinutes{"AlarmMinutes"};
constexpr QLatin1StringView AlarmHours{"AlarmHours"};
constexpr QLatin1StringView DateTime{"DateTime"};
constexpr QLatin1StringView Name{"Name"};
constexpr QLatin1StringView DailyAlarmFired{"DailyAlarmFired"};
} // namespace B

namespace P {
constexpr QLatin1StringView Comport{"Comport"};
constexpr QLatin1StringView Baudrate{"Baudrate"};
constexpr QLatin1StringView Device{"Device"};
constexpr QLatin1StringView SendInterval{"SendInterval"};
constexpr QLatin1StringView PortName{"PortName"};
} // namespace P

namespace C {
constexpr QLatin1StringView Enabled{"Enabled"};
constexpr QLatin1StringView Host{"Host"};
constexpr QLatin1StringView Port{"Port"};
constexpr QLatin1StringView Database{"Database"};
constexpr QLatin1StringView User{"User"};
constexpr QLatin1StringView Station{"Station"};
constexpr QLatin1StringView SslMode{"SslMode"};
constexpr QLatin1StringView State{"state"};
constexpr QLatin1StringView Waiting{"waiting"};
constexpr QLatin1StringView LastForwarded{"lastForwarded"};
constexpr QLatin1StringView Error{"error"};
constexpr QLatin1StringView Message{"message"};
} // namespace C

// [ModbusTCP] and [MQTT] keys, as the configuration file names them.
namespace G {
constexpr QLatin1StringView Modbus{"ModbusTCP"};
constexpr QLatin1StringView Mqtt{"MQTT"};
constexpr QLatin1StringView Enabled{"Enabled"};
constexpr QLatin1StringView Address{"Address"};
constexpr QLatin1StringView Port{"Port"};
constexpr QLatin1StringView MaxClients{"MaxClients"};
constexpr QLatin1StringView IdleTimeout{"IdleTimeout"};
constexpr QLatin1StringView WriteClients{"WriteClients"};
constexpr QLatin1StringView Host{"Host"};
constexpr QLatin1StringView Station{"Station"};
constexpr QLatin1StringView TopicRoot{"TopicRoot"};
constexpr QLatin1StringView ClientId{"ClientId"};
constexpr QLatin1StringView User{"User"};
constexpr QLatin1StringView Password{"Password"};
constexpr QLatin1StringView PasswordFile{"PasswordFile"};
constexpr QLatin1StringView KeepAlive{"KeepAlive"};
constexpr QLatin1StringView Tls{"Tls"};
constexpr QLatin1StringView CaFile{"CaFile"};
constexpr QLatin1StringView CertFile{"CertFile"};
constexpr QLatin1StringView KeyFile{"KeyFile"};
// More addresses than a plant lists; the limit keeps the request small.
constexpr qsizetype MaxWriteClients = 64;
} // namespace G

// The array must hold 1 to MaxRowsPerDelete integers, each at least 1; duplicates are not refused
// here. Any bad entry fails the whole list with the Rowids field named.
std::optional<QList<qint64>> decodeRowids(const QCborValue& value, QString& error) {
    if (!value.isArray() || value.toArray().isEmpty() ||
        value.toArray().size() > MaxRowsPerDelete) {
        error = badField(F::Rowids);
        return std::nullopt;
    }
    QList<qint64> rowids;
    for (const QCborValue& rowid : value.toArray()) {
        if (!rowid.isInteger() || rowid.toInteger() < 1) {
            error = badField(F::Rowids);
            return std::nullopt;
        }
        rowids.append(rowid.toInteger());
    }
    return rowids;
}

} // namespace

QCborMap encodePortSettings(const PortSettings& s) {
    return {{P::Comport, s.ComportIndex},
            {P::Baudrate, s.BaudrateIndex},
            {P::Device, s.DeviceNumber},
            {P::SendInterval, s.SendInterval},
            {P::PortName, s.PortName}};
}

// Indices, device address and send interval are checked against SettingRanges, so a decoded value
// always fits the qint32 it is cast to. The port name is only length-checked.
std::optional<PortSettings> decodePortSettings(const QCborValue& value, QString& error) {
    if (!value.isMap()) {
        error = badField(F::Port);
        return std::nullopt;
    }
    const QCborMap map = value.toMap();
    FieldReader read(map, error);
    namespace R = SettingRanges;
    PortSettings s;
    s.ComportIndex = qint32(read.integer(P::Comport, 0, R::PortIndexMax));
    s.BaudrateIndex = qint32(read.integer(P::Baudrate, 0, R::PortIndexMax));
    s.DeviceNumber = qint32(read.integer(P::Device, R::DeviceAddressMin, R::DeviceAddressMax));
    s.SendInterval = qint32(read.integer(P::SendInterval, R::SendIntervalMin, R::SendIntervalMax));
    s.PortName = read.text(P::PortName);
    if (read.failed())
        return std::nullopt;
    return s;
}

// One map per button in record order, keyed as the configuration file names them; decodeButtons()
// reads the same keys back.
QCborValue encodeButtons(const ButtonRecords& buttons) {
    QCborArray array;
    for (const buttons_t& b : buttons) {
        array.append(QCborMap{{B::Show, b.Show},
                              {B::OneTimeAlarm, b.OneTimeAlarm},
                              {B::DailyAlarm, b.DailyAlarm},
                              {B::Image, b.Image},
                              {B::Command, b.Command},
                              {B::AlarmMinutes, b.AlarmMinutes},
                              {B::AlarmHours, b.AlarmHours},
                              {B::DateTime, b.DateTime},
                              {B::Name, b.Name},
                              {B::DailyAlarmFired, b.DailyAlarmFired}});
    }
    return array;
}

// Exactly ExtraButtonCount records are required; a shorter or longer array, or any entry that is
// not a map, fails the whole set. Each entry gets its own FieldReader over the shared `error`, and
// the loop stops at the first entry with a bad field.
std::optional<ButtonRecords> decodeButtons(const QCborValue& value, QString& error) {
    if (!value.isArray() || value.toArray().size() != ExtraButtonCount) {
        error = badField(F::Buttons);
        return std::nullopt;
    }
    ButtonRecords records;
    const QCborArray array = value.toArray();
    for (int i = 0; i < ExtraButtonCount; ++i) {
        if (!array[i].isMap()) {
            error = badField(F::Buttons);
            return std::nullopt;
        }
        const QCborMap map = array[i].toMap();
        FieldReader read(map, error);
        buttons_t& b = records[size_t(i)];
        constexpr qint64 Int32Min = std::numeric_limits<qint32>::min();
        constexpr qint64 Int32Max = std::numeric_limits<qint32>::max();
        b.Show = read.boolean(B::Show);
        b.OneTimeAlarm = read.boolean(B::OneTimeAlarm);
        b.DailyAlarm = read.boolean(B::DailyAlarm);
        b.Image = qint32(read.integer(B::Image, 0, SettingRanges::ImageMax));
        // A command outside the list is the core's to refuse (it disables the button).
        b.Command = qint32(read.integer(B::Command, Int32Min, Int32Max));
        // Read within 0..0xFFFF so the cast to quint16 keeps the value.
        b.AlarmMinutes = quint16(read.integer(B::AlarmMinutes, 0, 0xFFFF));
        b.AlarmHours = quint16(read.integer(B::AlarmHours, 0, 0xFFFF));
        b.DateTime = read.real(B::DateTime);
        b.Name = read.text(B::Name);
        b.DailyAlarmFired = read.real(B::DailyAlarmFired);
        if (read.failed())
            return std::nullopt;
    }
    return records;
}

QCborMap encodeCentralSettings(const CentralSettings& s) {
    return {{C::Enabled, s.Enabled},   {C::Host, s.Host}, {C::Port, s.Port},
            {C::Database, s.Database}, {C::User, s.User}, {C::Station, s.Station},
            {C::SslMode, s.SslMode}};
}

// The SSL mode is checked against CentralSettings::sslModes() only when every field read well, so
// a bad earlier field stays the one named.
std::optional<CentralSettings> decodeCentralSettings(const QCborValue& value, QString& error) {
    if (!value.isMap()) {
        error = badField(F::Central);
        return std::nullopt;
    }
    const QCborMap map = value.toMap();
    FieldReader read(map, error);
    CentralSettings s;
    s.Enabled = read.boolean(C::Enabled);
    s.Host = read.text(C::Host);
    s.Port = int(read.integer(C::Port, 1, 65535));
    s.Database = read.text(C::Database);
    s.User = read.text(C::User);
    s.Station = read.text(C::Station);
    s.SslMode = read.text(C::SslMode);
    if (!read.failed() && !CentralSettings::sslModes().contains(s.SslMode))
        error = badField(C::SslMode);
    if (!error.isEmpty())
        return std::nullopt;
    return s;
}

// Nests the two sections under their configuration file names; the MQTT password and password file
// go out as stored.
QCborMap encodeGatewaySettings(const GatewaySettings& g) {
    const ModbusGatewaySettings& m = g.modbus;
    const MqttSettings& q = g.mqtt;
    return {{G::Modbus, QCborMap{{G::Enabled, m.Enabled},
                                 {G::Address, m.Address},
                                 {G::Port, m.Port},
                                 {G::MaxClients, m.MaxClients},
                                 {G::IdleTimeout, m.IdleTimeout},
                                 {G::WriteClients, QCborArray::fromStringList(m.WriteClients)}}},
            {G::Mqtt, QCborMap{{G::Enabled, q.Enabled},
                               {G::Host, q.Host},
                               {G::Port, q.Port},
                               {G::Station, q.Station},
                               {G::TopicRoot, q.TopicRoot},
                               {G::ClientId, q.ClientId},
                               {G::User, q.User},
                               {G::Password, q.Password},
                               {G::PasswordFile, q.PasswordFile},
                               {G::KeepAlive, q.KeepAlive},
                               {G::Tls, q.Tls},
                               {G::CaFile, q.CaFile},
                               {G::CertFile, q.CertFile},
                               {G::KeyFile, q.KeyFile}}}};
}

// Both sections must be maps. The Modbus section is read in full first, then the write-client
// list: at most MaxWriteClients strings of at most 64 characters each. The MQTT section is read
// only when all of that succeeded, so the error names a Modbus field before any MQTT one.
std::optional<GatewaySettings> decodeGatewaySettings(const QCborValue& value, QString& error) {
    const QCborMap map = value.toMap();
    if (!value.isMap() || !map.value(G::Modbus).isMap() || !map.value(G::Mqtt).isMap()) {
        error = badField(F::Gateway);
        return std::nullopt;
    }
    GatewaySettings g;
    const QCborMap modbus = map.value(G::Modbus).toMap();
    FieldReader m(modbus, error);
    g.modbus.Enabled = m.boolean(G::Enabled);
    g.modbus.Address = m.text(G::Address);
    g.modbus.Port = int(m.integer(G::Port, 1, 65535));
    // At most 64 clients and an idle timeout of 1 to 3600, both inclusive; the MQTT keep-alive
    // below takes 5 to 3600.
    g.modbus.MaxClients = int(m.integer(G::MaxClients, 1, 64));
    g.modbus.IdleTimeout = int(m.integer(G::IdleTimeout, 1, 3600));
    const QCborValue writers = modbus.value(G::WriteClients);
    if (!writers.isArray() || writers.toArray().size() > G::MaxWriteClients) {
        error = badField(G::WriteClients);
    } else {
        for (const QCborValue& client : writers.toArray()) {
            if (!client.isString() || client.toString().size() > 64) {
                error = badField(G::WriteClients);
                break;
            }
            g.modbus.WriteClients.append(client.toString());
        }
    }
    if (!error.isEmpty())
        return std::nullopt;
    const QCborMap mqtt = map.value(G::Mqtt).toMap();
    FieldReader q(mqtt, error);
    g.mqtt.Enabled = q.boolean(G::Enabled);
    g.mqtt.Host = q.text(G::Host);
    g.mqtt.Port = int(q.integer(G::Port, 1, 65535));
    g.mqtt.Station = q.text(G::Station);
    g.mqtt.TopicRoot = q.text(G::TopicRoot);
    g.mqtt.ClientId = q.text(G::ClientId);
    g.mqtt.User = q.text(G::User);
    g.mqtt.Password = q.text(G::Password);
    g.mqtt.PasswordFile = q.text(G::PasswordFile);
    g.mqtt.KeepAlive = int(q.integer(G::KeepAlive, 5, 3600));
    g.mqtt.Tls = q.boolean(G::Tls);
    g.mqtt.CaFile = q.text(G::CaFile);
    g.mqtt.CertFile = q.text(G::CertFile);
    g.mqtt.KeyFile = q.text(G::KeyFile);
    if (!error.isEmpty())
        return std::nullopt;
    return g;
}

// The time of the last forwarded row is written only when valid, as milliseconds since the epoch;
// without it the key is absent and decodeCentralStatus() leaves the time invalid.
QCborMap encodeCentralStatus(const CentralStatus& s) {
    QCborMap map{{C::State, int(s.state)},
                 {C::Waiting, s.waiting},
                 {C::Error, s.error},
                 {C::Message, s.message}};
    if (s.lastForwarded.isValid())
        map.insert(C::LastForwarded, s.lastForwarded.toMSecsSinceEpoch());
    return map;
}

// Lenient, with no error: a state outside 0..Refilling keeps the default state, and missing keys
// read as 0 or empty text.
CentralStatus decodeCentralStatus(const QCborValue& value) {
    const QCborMap map = value.toMap();
    CentralStatus s;
    const qint64 state = map.value(C::State).toInteger();
    if (state >= 0 && state <= qint64(CentralStatus::State::Refilling))
        s.state = CentralStatus::State(state);
    s.waiting = map.value(C::Waiting).toInteger();
    if (map.value(C::LastForwarded).isInteger())
        s.lastForwarded = QDateTime::fromMSecsSinceEpoch(map.value(C::LastForwarded).toInteger());
    s.error = map.value(C::Error).toString();
    s.message = map.value(C::Message).toString();
    return s;
}

// Writes the action's name and only the fields decodeRequest() reads for that action; actions that
// carry nothing send the name alone.
QCborMap encodeRequest(const CollectorRequest& r) {
    using A = CollectorRequest::Action;
    QCborMap body{{F::Action, ActionNames[size_t(r.action)]}};
    switch (r.action) {
    case A::Collection:
    case A::Autostart:
    case A::IoState:
        body.insert(F::On, r.on);
        break;
    case A::PressButton:
        body.insert(F::Button, r.button);
        break;
    case A::PortSetup:
        body.insert(F::Port, encodePortSettings(r.port));
        break;
    case A::ButtonsSetup:
        body.insert(F::Buttons, encodeButtons(r.buttons));
        break;
    case A::CentralSetup:
        body.insert(F::Central, encodeCentralSettings(r.central));
        break;
    case A::GatewaySetup:
        body.insert(F::Gateway, encodeGatewaySettings(r.gateway));
        break;
    case A::DeleteRows: {
        QCborArray rowids;
        for (const qint64 rowid : r.rowids)
            rowids.append(rowid);
        body.insert(F::Rowids, rowids);
        body.insert(F::Reason, r.reason);
        break;
    }
    case A::RereadTotals:
    case A::Access:
    case A::Verify:
    case A::CancelVerify:
        break;
    }
    return body;
}

// The name must be a string in ActionNames, else the Action field is named. The chosen action's
// decoder writes into decoded.error, and decoded.request is set only when that stays empty, so a
// caller never gets a half-read request.
DecodedRequest decodeRequest(const QCborMap& body) {
    using A = CollectorRequest::Action;
    DecodedRequest decoded;
    const QCborValue name = body.value(F::Action);
    const std::optional<A> action = name.isString() ? actionNamed(name.toString()) : std::nullopt;
    if (!action) {
        decoded.error = badField(F::Action);
        return decoded;
    }
    CollectorRequest r;
    r.action = *action;
    QString& error = decoded.error;
    FieldReader read(body, error);
    switch (r.action) {
    case A::Collection:
    case A::Autostart:
    case A::IoState:
        r.on = read.boolean(F::On);
        break;
    case A::PressButton:
        r.button = int(read.integer(F::Button, 1, ExtraButtonCount));
        break;
    case A::PortSetup:
        if (const auto port = decodePortSettings(body.value(F::Port), error))
            r.port = *port;
        break;
    case A::ButtonsSetup:
        if (const auto buttons = decodeButtons(body.value(F::Buttons), error))
            r.buttons = *buttons;
        break;
    case A::CentralSetup:
        if (const auto central = decodeCentralSettings(body.value(F::Central), error))
            r.central = *central;
        break;
    case A::GatewaySetup:
        if (const auto gateway = decodeGatewaySettings(body.value(F::Gateway), error))
            r.gateway = *gateway;
        break;
    case A::DeleteRows:
        if (const auto rowids = decodeRowids(body.value(F::Rowids), error))
            r.rowids = *rowids;
        // The reason is trimmed before its checks, so a reason of spaces alone counts as empty.
        // The length text is used only when the row ids and the reason field itself read well, so
        // a bad field is named in preference.
        r.reason = read.text(F::Reason).trimmed();
        if (error.isEmpty() && (r.reason.isEmpty() || r.reason.size() > MaxReasonLength))
            error = QStringLiteral("Укажите причину удаления отвесов (не длиннее %1 знаков).")
                        .arg(MaxReasonLength);
        break;
    case A::RereadTotals:
    case A::Access:
    case A::Verify:
    case A::CancelVerify:
        break;
    }
    if (error.isEmpty())
        decoded.request = r;
    return decoded;
}

QCborMap okAnswer() {
    return {{F::Ok, true}};
}

QCborMap errorAnswer(const QString& operatorText) {
    return {{F::Error, operatorText}};
}

// An answer with "ok" true gives empty text. One without "ok" and without an error text still
// counts as failed and gets the generic text, so a caller never takes such an answer for success.
QString answerError(const QCborMap& answer) {
    if (answer.value(F::Ok).toBool(false))
        return {};
    const QString error = answer.value(F::Error).toString();
    return error.isEmpty() ? QStringLiteral("Служба сбора данных не выполнила запрос.") : error;
}

// Which access action a request is checked against. A buttons setup that differs from `current`
// only in its alarm fields (per SettingChanges::onlyAlarmsDiffer) needs ButtonAlarms, any other
// change ButtonsSetup, so a role can be allowed one without the other. Reading I/O, asking for
// access and starting or cancelling a check need only Watch.
AccessAction requestAccess(const CollectorRequest& request, const ButtonRecords& current) {
    using A = CollectorRequest::Action;
    switch (request.action) {
    case A::Collection:
        return AccessAction::Collection;
    case A::Autostart:
        return AccessAction::Autostart;
    case A::RereadTotals:
        return AccessAction::RereadTotals;
    case A::PressButton:
        return AccessAction::PressButton;
    case A::ButtonsSetup:
        return SettingChanges::onlyAlarmsDiffer(current, request.buttons)
                   ? AccessAction::ButtonAlarms
                   : AccessAction::ButtonsSetup;
    case A::PortSetup:
        return AccessAction::PortSetup;
    case A::CentralSetup:
        return AccessAction::CentralSetup;
    case A::GatewaySetup:
        return AccessAction::GatewaySetup;
    case A::DeleteRows:
        return AccessAction::DeleteRows;
    case A::IoState:
    case A::Access:
    case A::Verify:
    case A::CancelVerify:
        return AccessAction::Watch;
    }
    // Reached only for an Action value outside the cases above.
    return AccessAction::DeleteRows;
}

// An action absent from `denied` gives a default-constructed Permission; a denied one gives false
// with the stored text.
Permission WindowAccess::permission(AccessAction action) const {
    const auto found = denied.find(action);
    if (found == denied.end())
        return {};
    return {false, found->second};
}

// Only denied actions appear, keyed by their AccessNames name.
QCborMap encodeAccess(const WindowAccess& access) {
    QCborMap denied;
    for (const auto& [action, name] : AccessNames) {
        if (const auto found = access.denied.find(action); found != access.denied.end())
            denied.insert(name, found->second);
    }
    return {{QLatin1StringView("account"), access.account},
            {QLatin1StringView("role"), access.role},
            {QLatin1StringView("denied"), denied}};
}

// Only names in AccessNames with a string value are taken, each cut to MaxTextLength; other keys
// and non-string values are ignored.
WindowAccess decodeAccess(const QCborValue& value) {
    const QCborMap map = value.toMap();
    WindowAccess access;
    access.account = map.value(QLatin1StringView("account")).toString();
    access.role = map.value(QLatin1StringView("role")).toString();
    const QCborMap denied = map.value(QLatin1StringView("denied")).toMap();
    for (const auto& [action, name] : AccessNames) {
        const QCborValue reason = denied.value(name);
        if (reason.isString())
            access.denied[action] = reason.toString().left(MaxTextLength);
    }
    return access;
}

QCborMap encodeSoftware(const SoftwareIdentity& software) {
    return {{QLatin1StringView("program"), software.program},
            {QLatin1StringView("version"), software.version},
            {QLatin1StringView("sha256"), software.sha256},
            {QLatin1StringView("path"), software.path}};
}

// Each text is cut rather than refused: the digest to 64 characters, the length of a hex SHA-256;
// the others to MaxTextLength.
SoftwareIdentity decodeSoftware(const QCborValue& value) {
    const QCborMap map = value.toMap();
    SoftwareIdentity software;
    software.program = map.value(QLatin1StringView("program")).toString().left(MaxTextLength);
    software.version = map.value(QLatin1StringView("version")).toString().left(MaxTextLength);
    software.sha256 = map.value(QLatin1StringView("sha256")).toString().left(64);
    software.path = map.value(QLatin1StringView("path")).toString().left(MaxTextLength);
    return software;
}

namespace {
// What a report's findings may take of a message: the rest of the 64 KiB is the frame's and the
// totals'.
constexpr qsizetype ReportFindingBytes = 48 * 1024;
} // namespace

// Each finding is counted as its UTF-8 text plus 32 bytes, and findings stop at the first that
// would pass ReportFindingBytes; findingCount still carries the full number. For example, with
// 100-byte texts each counts 132 bytes, so 372 findings (49104 bytes) are sent and the 373rd
// (49236) would pass 49152.
QCborMap encodeVerifyReport(const AuditVerifier::Report& report) {
    QCborArray findings;
    qsizetype bytes = 0;
    for (const AuditVerifier::Finding& f : report.findings) {
        bytes += f.text.toUtf8().size() + 32;
        if (bytes > ReportFindingBytes)
            break;
        findings.append(QCborArray{int(f.kind), f.rowId, f.seq, f.link, f.text});
    }
    return {{QLatin1StringView("outcome"), int(report.outcome)},
            {QLatin1StringView("findings"), findings},
            {QLatin1StringView("findingCount"), report.findingCount},
            {QLatin1StringView("changes"), report.changes},
            {QLatin1StringView("rows"), report.rows},
            {QLatin1StringView("records"), report.records},
            {QLatin1StringView("unsealedRows"), report.unsealedRows},
            {QLatin1StringView("unsealedRecords"), report.unsealedRecords},
            {QLatin1StringView("problem"), report.problem},
            {QLatin1StringView("cancelled"), report.cancelled}};
}

// An outcome outside 0..3 becomes CouldNotCheck.
AuditVerifier::Report decodeVerifyReport(const QCborValue& value) {
    const QCborMap map = value.toMap();
    AuditVerifier::Report report;
    const qint64 outcome = map.value(QLatin1StringView("outcome")).toInteger(2);
    report.outcome = outcome >= 0 && outcome <= 3 ? AuditVerifier::Outcome(outcome)
                                                  : AuditVerifier::Outcome::CouldNotCheck;
    for (const QCborValue& item : map.value(QLatin1StringView("findings")).toArray()) {
        const QCborArray f = item.toArray();
        // A finding with other than five items, or a kind that is not an integer within the
        // FindingKind range, is skipped rather than failing the report.
        const qint64 kind = f.at(0).toInteger(-1);
        if (f.size() != 5 || kind < 0 || kind > qint64(AuditVerifier::FindingKind::AppendOnlyOff))
            continue;
        report.findings << AuditVerifier::Finding{AuditVerifier::FindingKind(kind),
                                                  f.at(1).toInteger(), f.at(2).toInteger(),
                                                  f.at(3).toInteger(), f.at(4).toString()};
    }
    report.findingCount = map.value(QLatin1StringView("findingCount")).toInteger();
    report.changes = map.value(QLatin1StringView("changes")).toInteger();
    report.rows = map.value(QLatin1StringView("rows")).toInteger();
    report.records = map.value(QLatin1StringView("records")).toInteger();
    report.unsealedRows = map.value(QLatin1StringView("unsealedRows")).toInteger();
    report.unsealedRecords = map.value(QLatin1StringView("unsealedRecords")).toInteger();
    report.problem = map.value(QLatin1StringView("problem")).toString();
    report.cancelled = map.value(QLatin1StringView("cancelled")).toBool();
    return report;
}
