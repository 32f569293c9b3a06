#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <list>
#include <mutex>
#include <optional>

// The charts drawn lately, by what they were drawn from: a chart is a function of its figures, so
// one asked for again with the same figures (a past period, or the same period before the next
// weighing arrives) is not drawn again. Holds at most MaxBytes of markup, the least recently used
// going first. Safe to use from the server's threads at once.
class FigureCache {
public:
    static constexpr qsizetype MaxBytes = 32 * 1024 * 1024;

    std::optional<QString> find(const QByteArray& key);
    void insert(const QByteArray& key, const QString& figure);

private:
    using Order = std::list<QByteArray>;
    struct Entry {
        QString figure;
        Order::iterator place;
    };
    std::mutex m_mutex;
    QHash<QByteArray, Entry> m_entries;
    Order m_order; // most recently used first
    qsizetype m_bytes = 0;
};
