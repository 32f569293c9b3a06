/*
 * Turns one station's row from the central reading into a state and a line of Russian text. The
 * checks run in a fixed order: never heard of, then silent since a time, then behind by the number
 * of waiting changes, and otherwise forwarding.
 */
#include "web/stationactivity.h"

#include "base/russianplural.h"

StationActivity stationActivity(const CentralStation& station) {
    using State = StationActivity::State;
    // A station that reports no seenAt is judged by its last forwarded change instead, so for such
    // a station a quiet spell reads as silence.
    const QDateTime seen = station.seenAt.isValid() ? station.seenAt : station.lastForwardedAt;
    if (!seen.isValid())
        return {State::Never, QStringLiteral("ещё ничего не передавала")};
    // Without the server's clock, the sign itself is taken as now. The gap is then zero, so the
    // station can never count as silent.
    const QDateTime now = station.serverNow.isValid() ? station.serverNow : seen;
    // A sign 181 s before now makes the station silent, while one 180 s before still counts as
    // heard.
    if (seen.secsTo(now) > StationActivity::SilentAfterSeconds) {
        const QDateTime local = seen.toLocalTime();
        const QString when = local.date() == now.toLocalTime().date()
                                 ? local.toString(QStringLiteral("HH:mm"))
                                 : local.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
        return {State::Silent, QStringLiteral("молчит с %1").arg(when)};
    }
    if (station.waiting > 0) {
        const qint64 n = station.waiting;
        return {State::Behind,
                QStringLiteral("отстаёт: %1 %2")
                    .arg(RussianPlural::pick(n, QStringLiteral("ждёт"), QStringLiteral("ждут"),
                                             QStringLiteral("ждут")),
                         RussianPlural::count(n, QStringLiteral("изменение"),
                                              QStringLiteral("изменения"),
                                              QStringLiteral("изменений")))};
    }
    return {State::Forwarding, QStringLiteral("передаёт")};
}
