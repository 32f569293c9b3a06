#include "link/linkstatistics.h"

#include <QCborArray>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <numeric>

namespace {

QString milliseconds(double ms) {
    return QString::number(ms, 'f', 1);
}

} // namespace

LinkStatistics::LinkStatistics() {
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    setClocks([clock] { return clock->nsecsElapsed() / 1000; },
              [] { return QDateTime::currentDateTime(); });
}

void LinkStatistics::setClocks(MonotonicClock monotonicUs, WallClock wall) {
    m_monotonic = std::move(monotonicUs);
    m_wall = std::move(wall);
    m_started = m_wall();
    m_startedUs = nowUs();
    reset();
}

void LinkStatistics::requestSent(quint8 function) {
    ++m_requests[function];
    m_sentUs = nowUs();
    m_lastByteUs.reset();
}

void LinkStatistics::replyByteReceived() {
    m_lastByteUs = nowUs();
}

void LinkStatistics::lateByteDropped(quint64 count) {
    m_lateBytes += count;
}

void LinkStatistics::replyAccepted(bool fromOtherAddress) {
    ++m_accepted;
    if (fromOtherAddress)
        ++m_otherAddress;
    m_firstFailureUs.reset();
    m_firstFailure.reset();
    if (m_sentUs && m_lastByteUs && *m_lastByteUs >= *m_sentUs) {
        const qint64 time = *m_lastByteUs - *m_sentUs;
        if (m_replyTimesUs.size() < size_t(ReplyTimeWindow))
            m_replyTimesUs.push_back(time);
        else
            m_replyTimesUs[m_replyTimeNext] = time;
        m_replyTimeNext = (m_replyTimeNext + 1) % size_t(ReplyTimeWindow);
    }
    // A reply is timed once: bytes joined to it later belong to no request of their own.
    m_sentUs.reset();
}

void LinkStatistics::exchangeFailed(ReplyDiagnosis diagnosis) {
    ++m_failures[size_t(diagnosis.fault)];
    if (diagnosis.fault == ReplyFault::Exception)
        ++m_exceptions[diagnosis.exceptionCode];
    if (!m_firstFailureUs) {
        m_firstFailureUs = nowUs();
        m_firstFailure = m_wall();
    }
}

void LinkStatistics::linkWentDown() {
    if (m_down)
        return;
    m_down = true;
    ++m_outageCount;
    m_outages.push_back(
        {m_firstFailure.value_or(m_wall()), m_firstFailureUs.value_or(nowUs()), std::nullopt});
    while (m_outages.size() > size_t(OutageListLength))
        m_outages.pop_front();
}

void LinkStatistics::linkCameBack() {
    if (!m_down)
        return;
    m_down = false;
    Outage& outage = m_outages.back();
    outage.lengthUs = nowUs() - outage.startUs;
    m_outageTotalUs += *outage.lengthUs;
}

void LinkStatistics::collectionStopped() {
    m_firstFailureUs.reset();
    m_firstFailure.reset();
    linkCameBack();
}

void LinkStatistics::reset() {
    m_since = m_wall();
    m_sinceUs = nowUs();
    m_requests.clear();
    m_accepted = 0;
    m_otherAddress = 0;
    m_failures.fill(0);
    m_exceptions.clear();
    m_lateBytes = 0;
    m_replyTimesUs.clear();
    m_replyTimeNext = 0;
    m_outageTotalUs = 0;
    if (m_down) {
        const Outage going = m_outages.back();
        m_outages = {going};
        m_outageCount = 1;
    } else {
        m_outages.clear();
        m_outageCount = 0;
    }
}

quint64 LinkStatistics::requests(quint8 function) const {
    const auto it = m_requests.find(function);
    return it == m_requests.end() ? 0 : it->second;
}

quint64 LinkStatistics::requestsTotal() const {
    quint64 total = 0;
    for (const auto& [function, count] : m_requests)
        total += count;
    return total;
}

quint64 LinkStatistics::exchanges() const {
    return std::accumulate(m_failures.begin(), m_failures.end(), m_accepted);
}

LinkStatistics::ReplyTimes LinkStatistics::replyTimes() const {
    if (m_replyTimesUs.empty())
        return {};
    std::vector<qint64> sorted = m_replyTimesUs;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double median =
        n % 2 ? double(sorted[n / 2]) : (double(sorted[n / 2 - 1]) + double(sorted[n / 2])) / 2;
    return {int(n), double(sorted.front()) / 1000, median / 1000, double(sorted.back()) / 1000};
}

std::optional<qint64> LinkStatistics::currentOutageUs() const {
    if (!m_down)
        return std::nullopt;
    return nowUs() - m_outages.back().startUs;
}

qint64 LinkStatistics::outageTotalUs() const {
    return m_outageTotalUs + currentOutageUs().value_or(0);
}

QString LinkStatistics::logLine() const {
    QStringList requestParts;
    for (const auto& [function, count] : m_requests)
        requestParts << QStringLiteral("fn%1 %2").arg(function).arg(count);
    QStringList exceptionParts;
    for (const auto& [code, count] : m_exceptions)
        exceptionParts << QStringLiteral("code %1: %2").arg(code).arg(count);

    QString line = QStringLiteral("Link statistics since %1: requests %2")
                       .arg(m_since.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")))
                       .arg(requestsTotal());
    if (!requestParts.isEmpty())
        line += QStringLiteral(" (%1)").arg(requestParts.join(QStringLiteral(", ")));
    line += QStringLiteral(", accepted %1 (from another address %2), no response %3, incomplete "
                           "%4, bad CRC %5, wrong shape %6, after leftover bytes %7, exceptions %8")
                .arg(m_accepted)
                .arg(m_otherAddress)
                .arg(failures(ReplyFault::NoResponse))
                .arg(failures(ReplyFault::Incomplete))
                .arg(failures(ReplyFault::BadCrc))
                .arg(failures(ReplyFault::WrongShape))
                .arg(failures(ReplyFault::LeftoverBytes))
                .arg(failures(ReplyFault::Exception));
    if (!exceptionParts.isEmpty())
        line += QStringLiteral(" (%1)").arg(exceptionParts.join(QStringLiteral(", ")));
    line += QStringLiteral(", late bytes dropped %1").arg(m_lateBytes);
    if (const ReplyTimes t = replyTimes(); t.samples > 0)
        line += QStringLiteral(", reply time min/median/max %1/%2/%3 ms over %4 replies")
                    .arg(milliseconds(t.minMs), milliseconds(t.medianMs), milliseconds(t.maxMs))
                    .arg(t.samples);
    line += QStringLiteral(", link down %1 times for %2 s")
                .arg(m_outageCount)
                .arg(QString::number(double(outageTotalUs()) / 1e6, 'f', 1));
    if (m_down)
        line += QStringLiteral(" (down now)");
    return line + u'.';
}

namespace {

QCborValue timeValue(const QDateTime& time) {
    return time.isValid() ? QCborValue(time.toMSecsSinceEpoch()) : QCborValue();
}

QDateTime timeOf(const QCborValue& value) {
    return value.isInteger() ? QDateTime::fromMSecsSinceEpoch(value.toInteger()) : QDateTime();
}

QCborMap countsOf(const std::map<quint8, quint64>& counts) {
    QCborMap map;
    for (const auto& [key, count] : counts)
        map.insert(qint64(key), qint64(count));
    return map;
}

std::map<quint8, quint64> countsFrom(const QCborMap& map) {
    std::map<quint8, quint64> counts;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const qint64 key = it.key().toInteger(-1);
        if (key >= 0 && key <= 0xFF)
            counts[quint8(key)] = quint64(std::max<qint64>(0, it.value().toInteger()));
    }
    return counts;
}

} // namespace

QCborMap LinkStatistics::snapshot() const {
    const qint64 now = nowUs();
    QCborArray failures;
    for (const quint64 count : m_failures)
        failures.append(qint64(count));
    QCborArray replyTimes;
    for (const qint64 us : m_replyTimesUs)
        replyTimes.append(us);
    QCborArray outages;
    for (const Outage& outage : m_outages) {
        outages.append(QCborArray{timeValue(outage.start), now - outage.startUs,
                                  outage.lengthUs ? QCborValue(*outage.lengthUs) : QCborValue()});
    }
    QCborMap map;
    map.insert(QLatin1StringView("started"), timeValue(m_started));
    map.insert(QLatin1StringView("startedAge"), now - m_startedUs);
    map.insert(QLatin1StringView("since"), timeValue(m_since));
    map.insert(QLatin1StringView("sinceAge"), now - m_sinceUs);
    map.insert(QLatin1StringView("requests"), countsOf(m_requests));
    map.insert(QLatin1StringView("accepted"), qint64(m_accepted));
    map.insert(QLatin1StringView("otherAddress"), qint64(m_otherAddress));
    map.insert(QLatin1StringView("failures"), failures);
    map.insert(QLatin1StringView("exceptions"), countsOf(m_exceptions));
    map.insert(QLatin1StringView("lateBytes"), qint64(m_lateBytes));
    map.insert(QLatin1StringView("replyTimes"), replyTimes);
    if (m_firstFailureUs)
        map.insert(QLatin1StringView("firstFailureAge"), now - *m_firstFailureUs);
    if (m_firstFailure)
        map.insert(QLatin1StringView("firstFailure"), timeValue(*m_firstFailure));
    map.insert(QLatin1StringView("outages"), outages);
    map.insert(QLatin1StringView("outageCount"), m_outageCount);
    map.insert(QLatin1StringView("outageTotal"), m_outageTotalUs);
    map.insert(QLatin1StringView("down"), m_down);
    if (m_modbusServer) {
        const ModbusServer& m = *m_modbusServer;
        map.insert(QLatin1StringView("modbusServer"),
                   QCborMap{{QLatin1StringView("address"), m.address},
                            {QLatin1StringView("listening"), m.listening},
                            {QLatin1StringView("clients"), m.clients},
                            {QLatin1StringView("requests"), qint64(m.requests)},
                            {QLatin1StringView("exceptions"), qint64(m.exceptions)},
                            {QLatin1StringView("closed"), qint64(m.closedClients)}});
    }
    if (m_mqttPublisher) {
        const MqttPublisher& m = *m_mqttPublisher;
        map.insert(QLatin1StringView("mqtt"),
                   QCborMap{{QLatin1StringView("broker"), m.broker},
                            {QLatin1StringView("connected"), m.connected},
                            {QLatin1StringView("backlog"), m.backlog},
                            {QLatin1StringView("last"), timeValue(m.lastPublished)}});
    }
    return map;
}

void LinkStatistics::restore(const QCborMap& map) {
    const qint64 now = nowUs();
    const auto number = [&map](const char* key) {
        return std::max<qint64>(0, map.value(QLatin1StringView(key)).toInteger());
    };
    m_started = timeOf(map.value(QLatin1StringView("started")));
    m_startedUs = now - number("startedAge");
    m_since = timeOf(map.value(QLatin1StringView("since")));
    m_sinceUs = now - number("sinceAge");
    m_requests = countsFrom(map.value(QLatin1StringView("requests")).toMap());
    m_accepted = quint64(number("accepted"));
    m_otherAddress = quint64(number("otherAddress"));
    const QCborArray failures = map.value(QLatin1StringView("failures")).toArray();
    m_failures.fill(0);
    for (qsizetype i = 0; i < failures.size() && size_t(i) < m_failures.size(); ++i)
        m_failures[size_t(i)] = quint64(std::max<qint64>(0, failures[i].toInteger()));
    m_exceptions = countsFrom(map.value(QLatin1StringView("exceptions")).toMap());
    m_lateBytes = quint64(number("lateBytes"));
    m_replyTimesUs.clear();
    for (const QCborValue& us : map.value(QLatin1StringView("replyTimes")).toArray()) {
        if (m_replyTimesUs.size() < size_t(ReplyTimeWindow))
            m_replyTimesUs.push_back(std::max<qint64>(0, us.toInteger()));
    }
    m_replyTimeNext = m_replyTimesUs.size() % size_t(ReplyTimeWindow);
    m_sentUs.reset();
    m_lastByteUs.reset();
    m_firstFailureUs.reset();
    if (map.contains(QLatin1StringView("firstFailureAge")))
        m_firstFailureUs = now - number("firstFailureAge");
    m_firstFailure.reset();
    if (const QDateTime first = timeOf(map.value(QLatin1StringView("firstFailure")));
        first.isValid())
        m_firstFailure = first;
    m_outages.clear();
    for (const QCborValue& value : map.value(QLatin1StringView("outages")).toArray()) {
        const QCborArray outage = value.toArray();
        if (outage.size() != 3 || m_outages.size() >= size_t(OutageListLength))
            continue;
        Outage restored{timeOf(outage[0]), now - std::max<qint64>(0, outage[1].toInteger()),
                        std::nullopt};
        if (outage[2].isInteger())
            restored.lengthUs = std::max<qint64>(0, outage[2].toInteger());
        m_outages.push_back(restored);
    }
    m_outageCount = int(std::min<qint64>(number("outageCount"), std::numeric_limits<int>::max()));
    m_outageTotalUs = number("outageTotal");
    m_down = map.value(QLatin1StringView("down")).toBool(false);
    m_modbusServer.reset();
    if (const QCborMap server = map.value(QLatin1StringView("modbusServer")).toMap();
        !server.isEmpty()) {
        const auto count = [&server](const char* key) {
            return quint64(std::max<qint64>(0, server.value(QLatin1StringView(key)).toInteger()));
        };
        m_modbusServer =
            ModbusServer{server.value(QLatin1StringView("address")).toString(),
                         server.value(QLatin1StringView("listening")).toBool(false),
                         int(std::min<quint64>(count("clients"), std::numeric_limits<int>::max())),
                         count("requests"),
                         count("exceptions"),
                         count("closed")};
    }
    m_mqttPublisher.reset();
    if (const QCborMap mqtt = map.value(QLatin1StringView("mqtt")).toMap(); !mqtt.isEmpty()) {
        m_mqttPublisher =
            MqttPublisher{mqtt.value(QLatin1StringView("broker")).toString(),
                          mqtt.value(QLatin1StringView("connected")).toBool(false),
                          std::max<qint64>(0, mqtt.value(QLatin1StringView("backlog")).toInteger()),
                          timeOf(mqtt.value(QLatin1StringView("last")))};
    }
}
