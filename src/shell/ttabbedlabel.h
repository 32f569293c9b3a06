#pragma once

#include <QLabel>

// A label whose tabs stand for tab stops, as in a field list: "#3\t12,5\t14:32:12" shows three
// fields apart, placed as a whole by the label's alignment. QLabel itself draws a tab as a blank
// when its text is not left-aligned. Plain text on one line only.
class TTabbedLabel : public QLabel {
    Q_OBJECT

public:
    explicit TTabbedLabel(QWidget* parent = nullptr);

    // The width of the text with its tabs expanded.
    int textWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
