#include "shell/tstatusbar.h"

#include "link/replytexts.h"
#include "shell/statuspanels.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace {

constexpr int BarHeight = 19;
// What a panel's frame and the gap to the next panel take from the width its text has.
constexpr int TextMargins = 6;

// The longest texts each panel shows, left to right; the record count for a table of up to a
// hundred million rows beside the largest counter.
const std::array<QStringList, 4>& longestTexts() {
    static const std::array<QStringList, 4> texts{
        QStringList{PortUnavailableText.toString(), portStatusText(8, 115200)},
        QStringList{LinkStatusCollecting.toString(), LinkStatusReadingTotals.toString(),
                    LinkStatusNoAnswer.toString(), LinkStatusStopped.toString(),
                    LinkStatusWaitingForPort.toString()},
        QStringList{StatusPanels::recordCountText(qint64(99999999), 4294967295u)}, QStringList{}};
    return texts;
}

} // namespace

TStatusBar::TStatusBar(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("StatusBar"));
    setMouseTracking(true);
    setFixedHeight(BarHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Строка состояния"));
    fitWidths();
    StatusBarMouseMove(0);
}

void TStatusBar::fitWidths() {
    // The first widths were made for another platform's font: a panel grows until its longest
    // text shows whole.
    const QFontMetrics metrics = fontMetrics();
    for (size_t panel = 0; panel < m_widths.size(); ++panel) {
        int width = StatusPanels::Widths[panel];
        for (const QString& text : longestTexts()[panel])
            width = std::max(width, metrics.horizontalAdvance(text) + TextMargins);
        m_widths[panel] = width;
    }
    updateGeometry();
    update();
}

void TStatusBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        fitWidths();
    QWidget::changeEvent(event);
}

void TStatusBar::setPanelText(StatusPanel panel, const QString& text) {
    QString& shown = m_texts[size_t(panel)];
    if (shown == text)
        return;
    shown = text;
    update(panelRect(panel));
    describePanels();
}

QString TStatusBar::shownTexts() const {
    QStringList texts;
    for (size_t index = 0; index < m_texts.size(); ++index) {
        const bool notice = StatusPanel(index) == StatusPanel::Link && !m_linkNotice.isEmpty();
        const QString& text = notice ? m_linkNotice : m_texts[index];
        if (!text.isEmpty())
            texts.append(text);
    }
    return texts.join(u'\n');
}

void TStatusBar::describePanels() {
    setAccessibleDescription(shownTexts());
}

QString TStatusBar::panelText(StatusPanel panel) const {
    return m_texts[size_t(panel)];
}

void TStatusBar::setLinkState(LinkState linkState) {
    if (m_linkState == linkState)
        return;
    m_linkState = linkState;
    update(panelRect(StatusPanel::Link));
}

void TStatusBar::setLinkNotice(const QString& text) {
    if (m_linkNotice == text)
        return;
    m_linkNotice = text;
    update(panelRect(StatusPanel::Link));
    describePanels();
}

QSize TStatusBar::sizeHint() const {
    int width = 0;
    for (const int w : m_widths)
        width += w;
    return {width, BarHeight};
}

QRect TStatusBar::panelRect(StatusPanel panel) const {
    const int index = int(panel);
    int left = 0;
    for (int i = 0; i < index; ++i)
        left += m_widths[size_t(i)];
    return {left, 0, m_widths[size_t(index)], height()};
}

void TStatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& pal = palette();
    painter.fillRect(rect(), pal.button());
    for (int index = 0; index < int(m_texts.size()); ++index) {
        const auto panel = StatusPanel(index);
        const QRect outer = panelRect(panel).adjusted(0, 1, -2, -1);
        // Panels are lowered but for the spare one at the right, which has no frame.
        if (panel != StatusPanel::Spare) {
            painter.setPen(pal.color(QPalette::Dark));
            painter.drawLine(outer.topLeft(), outer.topRight());
            painter.drawLine(outer.topLeft(), outer.bottomLeft());
            painter.setPen(pal.color(QPalette::Light));
            painter.drawLine(outer.bottomLeft(), outer.bottomRight());
            painter.drawLine(outer.topRight(), outer.bottomRight());
        }
        const QRect inner = outer.adjusted(2, 1, -2, 0);
        QColor colour = pal.color(QPalette::ButtonText);
        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
        QString text = m_texts[size_t(index)];
        if (panel == StatusPanel::Link && !m_linkNotice.isEmpty()) {
            // A notice can be longer than the panel: its end gives way to "…", never cut
            // unmarked; the box, the log and the tooltip have it whole.
            text = painter.fontMetrics().elidedText(m_linkNotice, Qt::ElideRight, inner.width());
            colour = QColor::fromRgb(StatusPanels::NoticeColour);
        } else if (panel == StatusPanel::Link) {
            if (const auto rgb = StatusPanels::linkTextColour(m_linkState))
                colour = QColor::fromRgb(*rgb);
        } else if (panel == StatusPanel::RecordCount) {
            alignment = Qt::AlignRight | Qt::AlignVCenter;
        }
        painter.setPen(colour);
        painter.drawText(inner, alignment, text);
    }
}

void TStatusBar::mouseMoveEvent(QMouseEvent* event) {
    StatusBarMouseMove(int(event->position().x()));
    QWidget::mouseMoveEvent(event);
}

void TStatusBar::StatusBarMouseMove(int x) {
    if (const auto tip = StatusPanels::tooltipAt(x, m_widths, m_linkNotice))
        setToolTip(*tip);
}
