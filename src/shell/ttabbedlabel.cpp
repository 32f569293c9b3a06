#include "shell/ttabbedlabel.h"

#include <QPainter>
#include <QStyle>

TTabbedLabel::TTabbedLabel(QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

int TTabbedLabel::textWidth() const {
    return fontMetrics().size(Qt::TextSingleLine | Qt::TextExpandTabs, text()).width();
}

QSize TTabbedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {textWidth() + margins.left() + margins.right() + 2 * margin(),
            fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin()};
}

QSize TTabbedLabel::minimumSizeHint() const {
    return sizeHint().expandedTo(minimumSize());
}

void TTabbedLabel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event); // the frame, without QLabel's own text
    // Tabs are expanded only in left-aligned text: the text is laid out left-aligned in a box of
    // its own width, and that box is placed by the label's alignment.
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QRect box = QStyle::alignedRect(layoutDirection(), alignment(),
                                          QSize(textWidth(), area.height()), area);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(
        box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextExpandTabs, text());
}
