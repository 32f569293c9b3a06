#include "link/linkstatistics.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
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
