#include "web/figurecache.h"

std::optional<QString> FigureCache::find(const QByteArray& key) {
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return std::nullopt;
    m_order.splice(m_order.begin(), m_order, found->place);
    return found->figure;
}

void FigureCache::insert(const QByteArray& key, const QString& figure) {
    const qsizetype bytes = figure.size() * qsizetype(sizeof(QChar));
    if (bytes > MaxBytes / 4)
        return;
    std::lock_guard lock(m_mutex);
    if (m_entries.contains(key))
        return;
    while (m_bytes + bytes > MaxBytes && !m_order.empty()) {
        const QByteArray oldest = m_order.back();
        m_order.pop_back();
        m_bytes -= m_entries.value(oldest).figure.size() * qsizetype(sizeof(QChar));
        m_entries.remove(oldest);
    }
    m_order.push_front(key);
    m_entries.insert(key, {figure, m_order.begin()});
    m_bytes += bytes;
}
