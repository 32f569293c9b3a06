#pragma once

#include "charts/trendbuffer.h"

#include <QTimer>
#include <QWidget>

#include <functional>

class QComboBox;
class TChartView;

// The live weight trend under the current weight: the weight of the last 1, 5 or 15 minutes
// (cbTrendSpan) as the poll cycle reads it, the stored weighings marked, gaps where no weight came.
// The readings live in a ring of fixed size, so the memory stays the same whatever the uptime.
class TTrendPanel : public QWidget {
    Q_OBJECT

public:
    // The longest span offered, and the ring that holds it at polling every 50 ms.
    static constexpr qint64 LongestSpan = 15 * 60 * 1000;
    static constexpr int Capacity = 18000;

    using Clock = std::function<qint64()>; // milliseconds since the epoch

    explicit TTrendPanel(QWidget* parent = nullptr);

    void setClock(Clock clock);
    // Span shown: 1, 5 or 15 minutes, as offered; anything else is brought to the nearest.
    void setSpanMinutes(int minutes);
    int spanMinutes() const;

    // A weight read from the terminal now.
    void addWeight(float weight);
    // The weight is no longer read (link down, collection stopped): the line breaks here.
    void breakLine();
    // A weighing with this weight was stored now, one of `batchSize` read together. Only one read
    // alone is marked: it was made a moment ago; those of a larger batch waited in the terminal's
    // ring (after a start or an outage) and were made at times the trend cannot place.
    void markWeighing(float weight, quint32 batchSize = 1);

    const TrendBuffer& buffer() const { return m_buffer; }
    TChartView* view() const { return m_view; }

private:
    void refresh();

    TrendBuffer m_buffer;
    Clock m_clock;
    QComboBox* cbTrendSpan;
    TChartView* m_view;
    QTimer m_scroll;
};
