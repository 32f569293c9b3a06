#include "charts/ttrendpanel.h"

#include "charts/tchartview.h"
#include "charts/trendchart.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <array>

namespace {

constexpr std::array<int, 3> SpanMinutes{1, 5, 15};

} // namespace

TTrendPanel::TTrendPanel(QWidget* parent)
    : QWidget(parent)
    , m_buffer(LongestSpan + 60 * 1000, Capacity)
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
    , cbTrendSpan(new QComboBox(this))
    , m_view(new TChartView(this)) {
    setObjectName(QStringLiteral("TrendPanel"));
    cbTrendSpan->setObjectName(QStringLiteral("cbTrendSpan"));
    m_view->setObjectName(QStringLiteral("TrendView"));
    for (const int minutes : SpanMinutes)
        cbTrendSpan->addItem(QStringLiteral("%1 мин").arg(minutes), minutes);
    cbTrendSpan->setCurrentIndex(1);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    auto* controls = new QVBoxLayout;
    auto* caption = new QLabel(QStringLiteral("График веса за"), this);
    caption->setBuddy(cbTrendSpan);
    controls->addWidget(caption);
    controls->addWidget(cbTrendSpan);
    controls->addStretch(1);
    layout->addLayout(controls);
    layout->addWidget(m_view, 1);

    connect(cbTrendSpan, &QComboBox::currentIndexChanged, this, &TTrendPanel::refresh);
    // The time axis moves on while no weight comes in.
    m_scroll.setInterval(1000);
    connect(&m_scroll, &QTimer::timeout, this, &TTrendPanel::refresh);
    m_scroll.start();
    refresh();
}

void TTrendPanel::setClock(Clock clock) {
    m_clock = std::move(clock);
    refresh();
}

void TTrendPanel::setSpanMinutes(int minutes) {
    int best = 0;
    for (int i = 0; i < int(SpanMinutes.size()); ++i) {
        if (std::abs(SpanMinutes[size_t(i)] - minutes) <
            std::abs(SpanMinutes[size_t(best)] - minutes))
            best = i;
    }
    cbTrendSpan->setCurrentIndex(best);
}

int TTrendPanel::spanMinutes() const {
    return cbTrendSpan->currentData().toInt();
}

void TTrendPanel::addWeight(float weight) {
    m_buffer.add(m_clock(), weight);
    refresh();
}

void TTrendPanel::breakLine() {
    m_buffer.breakLine();
}

void TTrendPanel::markWeighing(float weight, quint32 batchSize) {
    if (batchSize != 1)
        return;
    m_buffer.mark(m_clock(), weight);
    refresh();
}

void TTrendPanel::refresh() {
    const qint64 now = m_clock();
    m_buffer.dropBefore(now);
    m_view->setChart(
        std::make_shared<TrendChart>(m_buffer, now, qint64(spanMinutes()) * 60 * 1000));
}
