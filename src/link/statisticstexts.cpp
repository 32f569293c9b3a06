/*
 * Turns LinkStatistics counters into the statistics window's Russian texts. Decimal numbers use
 * the Russian locale, so the separator is a comma. A missing value shows as "—", and an absent
 * server or publisher shows as a single word. Durations come from microseconds: tenths of a second
 * below a minute, otherwise whole units down to seconds.
 */
#include "link/statisticstexts.h"

#include "base/russianplural.h"

#include <algorithm>

#include <QLocale>
#include <QStringList>

namespace StatisticsTexts {

namespace {

QString twoDigits(qint64 n) {
    // Pads with zeros to two digits: 5 gives "05", 12 gives "12".
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString msText(double ms) {
    // One fraction digit with a comma: 0.84 gives "0,8 мс".
    return QLocale(QLocale::Russian).toString(ms, 'f', 1) + QStringLiteral(" мс");
}

} // namespace

QString durationText(qint64 microseconds) {
    // Under a minute in tenths of a second; a time that rounds up to "60,0 с" is a minute.
    const qint64 tenths = (microseconds + 50'000) / 100'000;
    if (tenths < 600)
        return QLocale(QLocale::Russian).toString(double(tenths) / 10, 'f', 1) +
               QStringLiteral(" с");
    // Whole seconds are truncated, so the 59.95 s case above gives 59. Raising it to 60 makes it
    // "1 мин 00 с" rather than "0 мин 59 с".
    const qint64 totalSeconds = std::max<qint64>(microseconds / 1'000'000, 60);
    const qint64 days = totalSeconds / 86400;
    const qint64 hours = totalSeconds / 3600 % 24;
    const qint64 minutes = totalSeconds / 60 % 60;
    const qint64 seconds = totalSeconds % 60;
    // From a day upward the seconds are dropped: 90 061 s gives "1 сут 01 ч 01 мин".
    if (days > 0)
        return QStringLiteral("%1 сут %2 ч %3 мин")
            .arg(days)
            .arg(twoDigits(hours), twoDigits(minutes));
    if (hours > 0)
        return QStringLiteral("%1 ч %2 мин %3 с")
            .arg(hours)
            .arg(twoDigits(minutes), twoDigits(seconds));
    return QStringLiteral("%1 мин %2 с").arg(minutes).arg(twoDigits(seconds));
}

QString replyTimesText(const LinkStatistics::ReplyTimes& times) {
    // No samples means no reply has been timed yet, so there is no minimum, median or maximum to
    // show.
    if (times.samples == 0)
        return QStringLiteral("—");
    // The sample count picks the dative form through RussianPlural::pick.
    return QStringLiteral("мин %1, медиана %2, макс %3 (по %4 %5)")
        .arg(msText(times.minMs), msText(times.medianMs), msText(times.maxMs))
        .arg(times.samples)
        .arg(RussianPlural::pick(times.samples, QStringLiteral("последнему ответу"),
                                 QStringLiteral("последним ответам"),
                                 QStringLiteral("последним ответам")));
}

QString exceptionsText(quint64 total, const std::map<quint8, quint64>& byCode) {
    QStringList codes;
    // std::map iterates in ascending order of code. An empty map leaves only the total, for
    // example "3".
    for (const auto& [code, n] : byCode)
        codes << QStringLiteral("код %1: %2").arg(code).arg(n);
    return QString::number(total) +
           (codes.isEmpty() ? QString() : QStringLiteral(" (") + codes.join(u", ") + u')');
}

QString modbusServerText(const std::optional<LinkStatistics::ModbusServer>& server) {
    if (!server)
        return QStringLiteral("выключен");
    // While the server is not listening, only its address is shown; the counters are left out.
    if (!server->listening)
        return QStringLiteral("не слушает ") + server->address;
    return QStringLiteral("%1, клиентов %2, запросов %3 (исключений %4), отключено %5")
        .arg(server->address)
        .arg(server->clients)
        .arg(server->requests)
        .arg(server->exceptions)
        .arg(server->closedClients);
}

QString mqttPublisherText(const std::optional<LinkStatistics::MqttPublisher>& publisher) {
    if (!publisher)
        return QStringLiteral("выключена");
    // The first arg fills %1 with the broker and %2 with the connection state in one step. A
    // lastPublished that is not valid shows as "—".
    return QStringLiteral("%1, %2, к отправке %3, последняя отправка %4")
        .arg(publisher->broker, publisher->connected ? QStringLiteral("подключено")
                                                     : QStringLiteral("нет подключения"))
        .arg(publisher->backlog)
        .arg(publisher->lastPublished.isValid()
                 ? publisher->lastPublished.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))
                 : QStringLiteral("—"));
}

QString outageLengthText(const LinkStatistics::Outage& outage, qint64 lastingUs) {
    // An outage without lengthUs is still going on, so the time so far, lastingUs, is used
    // instead.
    return outage.lengthUs ? durationText(*outage.lengthUs)
                           : QStringLiteral("продолжается, ") + durationText(lastingUs);
}

} // namespace StatisticsTexts
