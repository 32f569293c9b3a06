#pragma once

#include <QLabel>

// A label whose tabs stand for tab stops, as in a field list: "#3\t12,5\t14:32:12" shows three
// fields apart, right-aligned as a whole. QLabel itself draws a tab as a blank. Plain text only.
class TabbedLabel : public QLabel {
    Q_OBJECT

public:
    explicit TabbedLabel(QWidget* parent = nullptr);

    // Eight average characters, as tab stops have always been.
    int tabStopDistance() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
