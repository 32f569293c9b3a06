#include "link/portsettingsinput.h"

#include "base/profilefile.h"
#include "link/pollcycle.h"
#include "link/transport/portfactory.h"
#include "link/transport/tcpaddress.h"

#include <algorithm>

namespace {

qint32 listIndex(qint32 index, qsizetype count, qint32 fallback) {
    return index >= 0 && index < count ? index : fallback;
}

QString notANumberText(const QString& field, const QString& text) {
    return QStringLiteral("%1: «%2» не является целым числом.").arg(field, text);
}

} // namespace

PortSettingsInput PortSettingsInput::shown(const PortSettings& settings) {
    const PortSettings defaults;
    PortSettingsInput input;
    input.ComportIndex =
        listIndex(settings.ComportIndex, qsizetype(PortFactory::PortCount), defaults.ComportIndex);
    input.BaudrateIndex = listIndex(settings.BaudrateIndex, qsizetype(PollCycle::BaudRates.size()),
                                    defaults.BaudrateIndex);
    input.DeviceNumber = QString::number(settings.DeviceNumber);
    input.SendInterval = QString::number(settings.SendInterval);
    if (settings.DeviceNumber < MinDeviceNumber || settings.DeviceNumber > MaxDeviceNumber) {
        const qint32 onTheLine = settings.DeviceNumber & 0xFF;
        const bool addressesTerminal = onTheLine >= MinDeviceNumber && onTheLine <= MaxDeviceNumber;
        const qint32 number = addressesTerminal ? onTheLine : defaults.DeviceNumber;
        input.DeviceNumber = QString::number(number);
        input.DeviceNumberNote =
            addressesTerminal
                ? QStringLiteral("В настройках указан сетевой номер %1; на линию идёт только его "
                                 "младший байт, то есть номер %2. Показан номер %2.")
                      .arg(settings.DeviceNumber)
                      .arg(number)
                : QStringLiteral("В настройках указан сетевой номер %1, по которому терминал не "
                                 "ответит. Показан номер по умолчанию %2.")
                      .arg(settings.DeviceNumber)
                      .arg(number);
    }
    if (const std::optional<TcpAddress> address = TcpAddress::parse(settings.PortName)) {
        input.Tcp = true;
        input.ServerAddress = address->text();
    } else {
        input.PortName = settings.PortName;
    }
    return input;
}

PortSettingsInput PortSettingsInput::defaults() {
    return shown(PortSettings{});
}

PortSettingsInput::Check PortSettingsInput::check() const {
    const std::optional<qint32> interval = ProfileFile::parseInteger(SendInterval);
    if (!interval)
        return {{},
                notANumberText(QStringLiteral("Интервал между запросами"), SendInterval),
                Field::SendInterval};
    const std::optional<qint32> device = ProfileFile::parseInteger(DeviceNumber);
    if (!device)
        return {
            {}, notANumberText(QStringLiteral("Сетевой номер"), DeviceNumber), Field::DeviceNumber};
    if (*device < MinDeviceNumber || *device > MaxDeviceNumber)
        return {{},
                QStringLiteral("Сетевой номер %1 недопустим: терминал может иметь номер от %2 до "
                               "%3 (0 — широковещательный адрес, 248–255 зарезервированы).")
                    .arg(*device)
                    .arg(MinDeviceNumber)
                    .arg(MaxDeviceNumber),
                Field::DeviceNumber};

    PortSettings settings;
    if (Tcp) {
        const std::optional<TcpAddress> address = TcpAddress::parse(ServerAddress);
        if (!address)
            return {{},
                    QStringLiteral("Адрес сервера «%1» не распознан: нужны адрес или имя узла и "
                                   "порт TCP от 1 до 65535, например 192.168.1.50:4001.")
                        .arg(ServerAddress.trimmed()),
                    Field::ServerAddress};
        settings.PortName = address->setting();
    } else {
        settings.PortName = PortName;
    }
    settings.ComportIndex =
        listIndex(ComportIndex, qsizetype(PortFactory::PortCount), PortSettings{}.ComportIndex);
    settings.BaudrateIndex = listIndex(BaudrateIndex, qsizetype(PollCycle::BaudRates.size()),
                                       PortSettings{}.BaudrateIndex);
    settings.DeviceNumber = *device;
    // Compared as unsigned numbers, as the arrows' range always was: a negative interval pasted
    // into the field is far above the maximum.
    const quint32 typed = quint32(*interval);
    settings.SendInterval = typed < quint32(MinSendInterval)   ? MinSendInterval
                            : typed > quint32(MaxSendInterval) ? MaxSendInterval
                                                               : *interval;
    return {settings, {}, Field::None};
}

QStringList PortSettingsInput::comPortNames() {
    QStringList names;
    for (quint32 n = 1; n <= PortFactory::PortCount; ++n)
        names << QStringLiteral("COM%1").arg(n);
    return names;
}

QStringList PortSettingsInput::baudRateNames() {
    QStringList names;
    for (const qint32 rate : PollCycle::BaudRates)
        names << QString::number(rate);
    return names;
}

qint32 PortSettingsInput::stepSendInterval(const QString& text, qint32 position, int steps) {
    const qint32 from = ProfileFile::parseInteger(text).value_or(position);
    const qint64 to = qint64(std::clamp(from, MinSendInterval, MaxSendInterval)) + steps;
    return qint32(std::clamp<qint64>(to, MinSendInterval, MaxSendInterval));
}
