#include "collector/servicestatus.h"

#include "link/portwait.h"

#include <QStringList>
#include <QTimer>

namespace {

QString portText(const CollectorStatus& s) {
    using Port = CollectorStatus::Port;
    switch (s.port) {
    case Port::Collecting:
        return PortWait::openedText(s.portName);
    case Port::NoAnswer:
        return QStringLiteral("порт %1 открыт, терминал не отвечает").arg(s.portName);
    case Port::Waiting:
        return PortWait::waitingText(s.portName, s.waitReason);
    case Port::Off:
        break;
    }
    return QStringLiteral("сбор данных выключен, порт %1 %2")
        .arg(s.portName, s.portOpen ? QStringLiteral("открыт") : QStringLiteral("недоступен"));
}

QString lastWeighingText(const CollectorStatus& s) {
    if (!s.lastNumber)
        return QStringLiteral("отвесов в таблице нет");
    // A weighing whose terminal gave no real moment is kept with the zero date-time.
    if (!s.lastTime.isValid() || s.lastTime.date().year() < 2000)
        return QStringLiteral("последний отвес №%1").arg(*s.lastNumber);
    return QStringLiteral("последний отвес №%1 от %2")
        .arg(*s.lastNumber)
        .arg(s.lastTime.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
}

} // namespace

QString collectorStatusText(const CollectorStatus& status) {
    QStringList parts{status.line, portText(status)};
    if (status.stuck)
        parts.append(QStringLiteral("опрос терминала стоит"));
    parts.append(lastWeighingText(status));
    if (const QString central = centralStatusText(status.central); !central.isEmpty())
        parts.append(central);
    return parts.join(QStringLiteral(" | "));
}

ServiceStatusLine::ServiceStatusLine(std::function<qint64()> clock, int minIntervalMs,
                                     QObject* parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_minIntervalMs(minIntervalMs)
    , m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &ServiceStatusLine::sendDue);
}

void ServiceStatusLine::update(const QString& text) {
    if (text == m_sent) {
        // What the manager shows already: nothing held back is due any more.
        m_held.reset();
        m_timer->stop();
        return;
    }
    const qint64 now = m_clock();
    if (!m_sentAt || now - *m_sentAt >= m_minIntervalMs) {
        send(text);
        return;
    }
    m_held = text;
    if (!m_timer->isActive())
        m_timer->start(int(m_minIntervalMs - (now - *m_sentAt)));
}

void ServiceStatusLine::sendDue() {
    if (!m_held)
        return;
    const qint64 now = m_clock();
    if (m_sentAt && now - *m_sentAt < m_minIntervalMs) {
        m_timer->start(int(m_minIntervalMs - (now - *m_sentAt)));
        return;
    }
    send(*std::exchange(m_held, std::nullopt));
}

void ServiceStatusLine::send(const QString& text) {
    m_timer->stop();
    m_held.reset();
    m_sent = text;
    m_sentAt = m_clock();
    emit statusChanged(text);
}
