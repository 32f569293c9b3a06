#include "shell/tabbedlabel.h"

#include <QPainter>
#include <QTextOption>

TabbedLabel::TabbedLabel(QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

int TabbedLabel::tabStopDistance() const {
    return 8 * fontMetrics().averageCharWidth();
}

QSize TabbedLabel::sizeHint() const {
    const QSize text = fontMetrics().size(Qt::TextExpandTabs, this->text(), tabStopDistance());
    const QMargins margins = contentsMargins();
    return {text.width() + margins.left() + margins.right() + 2 * margin(),
            text.height() + margins.top() + margins.bottom() + 2 * margin()};
}

QSize TabbedLabel::minimumSizeHint() const {
    return sizeHint().expandedTo(minimumSize());
}

void TabbedLabel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event); // the frame, without QLabel's own text
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(tabStopDistance());
    painter.drawText(QRectF(contentsRect().adjusted(margin(), margin(), -margin(), -margin())),
                     text(), option);
}
