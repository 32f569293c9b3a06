#pragma once

#include "shell/statuspanels.h"

#include <QString>
#include <QWidget>

#include <array>

// The main window's status bar. It is a plain widget rather than a QStatusBar, so that no hint
// or status tip of a tool button or menu entry can ever reach it: panel 0 always shows the port.
class TStatusBar : public QWidget {
    Q_OBJECT

public:
    explicit TStatusBar(QWidget* parent = nullptr);

    void setPanelText(StatusPanel panel, const QString& text);
    QString panelText(StatusPanel panel) const;

    // The link panel draws its text in the colour of the link state.
    void setLinkState(LinkState linkState);
    LinkState linkState() const { return m_linkState; }

    // The panels' texts as a screen reader reads them, left to right, one a line: the notice in
    // place of the link status while there is one, empty panels left out.
    QString shownTexts() const;

    // While not empty, the link panel shows this notice, in red, in place of the link status
    // (which goes on being kept and shows again when the notice is cleared).
    void setLinkNotice(const QString& text);
    QString linkNotice() const { return m_linkNotice; }

    // The panels' widths in pixels, left to right: the first ones' at least, wider where the
    // longest text a panel shows needs more in the bar's font.
    const std::array<int, 4>& panelWidths() const { return m_widths; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRect panelRect(StatusPanel panel) const;
    void StatusBarMouseMove(int x);
    void fitWidths();
    // The panels are painted, not widgets: what they show is the bar's accessible description.
    void describePanels();

    std::array<int, 4> m_widths = StatusPanels::Widths;
    std::array<QString, 4> m_texts;
    QString m_linkNotice;
    LinkState m_linkState = LinkState::NoAnswer;
};
