// The status bar as the operator sees it: where its panels lie, which tooltip the mouse finds,
// the colour of the link status, and the record count.

#include "link/replytexts.h"
#include "shell/statuspanels.h"
#include "shell/tstatusbar.h"

#include <QAccessible>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>

#include <numeric>

namespace {

const QString PortTip = QStringLiteral("Конфигурация COM порта");
const QString LinkTip = QStringLiteral("Статус соединения");
const QString CountTip = QStringLiteral(
    "Общее количество отвесов в базе/общее количество отвесов подсчитанных терминалом");

// Middle row of the bar, clear of the frames' top and bottom lines.
constexpr int MidY = 9;

// Pixels of `area` that are not the background, by colour.
QSet<QRgb> inkColours(const QImage& image, const QRect& area, QRgb background) {
    QSet<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y) | 0xFF000000u;
            if (pixel != background)
                colours.insert(pixel);
        }
    }
    return colours;
}

// Leftmost and rightmost column of `area` with a pixel that is not the background; -1 if none.
std::pair<int, int> inkSpan(const QImage& image, const QRect& area, QRgb background) {
    int left = -1;
    int right = -1;
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if ((image.pixel(x, y) | 0xFF000000u) != background) {
                if (left < 0)
                    left = x;
                right = x;
                break;
            }
        }
    }
    return {left, right};
}

QString hex(QRgb rgb) {
    return QStringLiteral("#%1").arg(rgb & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

} // namespace

class StatusBarTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void panels_lieAtTheirWidths_data();
    void panels_lieAtTheirWidths();
    void mouseMove_choosesTooltipByPanel_data();
    void mouseMove_choosesTooltipByPanel();
    void sweepFromPortIntoSparePanel_keepsRecordCountTooltip();
    void linkText_colouredByLinkState_data();
    void linkText_colouredByLinkState();
    void linkStateChange_repaintsOnScreen();
    void recordCount_textRightAligned_data();
    void recordCount_textRightAligned();
    void linkNotice_shownInPlaceOfTheLinkStatusUntilCleared();
    void accessibleDescription_readsWhatThePanelsShow();
    void widths_fitTheLongestTextsOfTheFont_data();
    void widths_fitTheLongestTextsOfTheFont();

private:
    QImage grabBar() const { return m_bar->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QRgb background() const { return m_bar->palette().color(QPalette::Button).rgb(); }

    std::unique_ptr<QWidget> m_window;
    TStatusBar* m_bar = nullptr;
};

void StatusBarTest::init() {
    m_window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_bar = new TStatusBar(m_window.get());
    // Glyphs drawn without antialiasing have the pen's colour exactly, so a pixel tells the
    // colour of the text. A font small enough for every text to fit the panels' first widths.
    QFont font = m_bar->font();
    font.setStyleStrategy(QFont::NoAntialias);
    font.setPixelSize(9);
    m_bar->setFont(font);
    QCOMPARE(m_bar->panelWidths(), StatusPanels::Widths);
    layout->addWidget(m_bar);
    m_window->resize(700, m_bar->height());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void StatusBarTest::cleanup() {
    m_window.reset();
    m_bar = nullptr;
}

void StatusBarTest::panels_lieAtTheirWidths_data() {
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("width");
    QTest::newRow("port") << 0 << 130;
    QTest::newRow("link") << 130 << 279;
    QTest::newRow("record count") << 409 << 137;
}

// Each of the first three panels is lowered: a dark line on its left, a light one on its right,
// then two pixels of the bar before the next panel.
void StatusBarTest::panels_lieAtTheirWidths() {
    QFETCH(int, left);
    QFETCH(int, width);
    const QPalette& pal = m_bar->palette();
    QVERIFY(pal.color(QPalette::Dark) != pal.color(QPalette::Button));
    QVERIFY(pal.color(QPalette::Light) != pal.color(QPalette::Button));

    const QImage image = grabBar();
    QCOMPARE(image.height(), 19);
    QCOMPARE(hex(image.pixel(left, MidY)), hex(pal.color(QPalette::Dark).rgb()));
    QCOMPARE(hex(image.pixel(left + width - 3, MidY)), hex(pal.color(QPalette::Light).rgb()));
    QCOMPARE(hex(image.pixel(left + width - 2, MidY)), hex(background()));
    QCOMPARE(hex(image.pixel(left + width - 1, MidY)), hex(background()));
    QCOMPARE(hex(image.pixel(left + 1, MidY)), hex(background()));
}

void StatusBarTest::mouseMove_choosesTooltipByPanel_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("port, left edge") << 300 << 0 << PortTip;
    QTest::newRow("port, last pixel") << 300 << 129 << PortTip;
    QTest::newRow("link, first pixel") << 0 << 130 << LinkTip;
    QTest::newRow("link, last pixel") << 0 << 408 << LinkTip;
    QTest::newRow("record count, first pixel") << 0 << 409 << CountTip;
    QTest::newRow("record count, last pixel") << 0 << 545 << CountTip;
    QTest::newRow("spare panel after link") << 200 << 546 << LinkTip;
    QTest::newRow("spare panel after port") << 10 << 595 << PortTip;
    QTest::newRow("beyond the panels after record count") << 500 << 690 << CountTip;
}

// The mouse goes to `from` and then straight to `to`; the tooltip is the one of the panel under
// `to`, or the one `from` set when `to` is right of the record count.
void StatusBarTest::mouseMove_choosesTooltipByPanel() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, tooltip);
    QTest::mouseMove(m_bar, QPoint(from, MidY));
    QTRY_VERIFY(!m_bar->toolTip().isEmpty());
    QTest::mouseMove(m_bar, QPoint(to, MidY));
    QTRY_COMPARE(m_bar->toolTip(), tooltip);
}

void StatusBarTest::sweepFromPortIntoSparePanel_keepsRecordCountTooltip() {
    for (int x = 5; x <= 585; x += 20)
        QTest::mouseMove(m_bar, QPoint(x, MidY));
    QTRY_COMPARE(m_bar->toolTip(), CountTip);
}

void StatusBarTest::linkText_colouredByLinkState_data() {
    QTest::addColumn<int>("linkState");
    QTest::addColumn<QString>("colour"); // empty: the button-text colour
    QTest::newRow("no answer: red") << 0 << QStringLiteral("#ff0000");
    QTest::newRow("exchanging: button text") << 1 << QString();
    QTest::newRow("stopped: maroon") << 2 << QStringLiteral("#800000");
    QTest::newRow("unknown state: button text") << 7 << QString();
}

// Every pixel of the link text has the state's colour; the port text next to it keeps the
// button-text colour.
void StatusBarTest::linkText_colouredByLinkState() {
    QFETCH(int, linkState);
    QFETCH(QString, colour);
    const QString buttonText = hex(m_bar->palette().color(QPalette::ButtonText).rgb());
    const QString expected = colour.isEmpty() ? buttonText : colour;
    QVERIFY(buttonText != QStringLiteral("#ff0000") && buttonText != QStringLiteral("#800000"));

    m_bar->setPanelText(StatusPanel::Port, QStringLiteral("COM1: 9600"));
    m_bar->setPanelText(StatusPanel::Link,
                        QStringLiteral("Статус соединения: терминал не отвечает"));
    m_bar->setLinkState(LinkState(linkState));
    const QImage image = grabBar();

    const QSet<QRgb> link = inkColours(image, QRect(133, 3, 271, 14), background());
    QVERIFY2(!link.isEmpty(), "no link text drawn");
    for (const QRgb rgb : link)
        QCOMPARE(hex(rgb), expected);
    const QSet<QRgb> port = inkColours(image, QRect(3, 3, 123, 14), background());
    QVERIFY2(!port.isEmpty(), "no port text drawn");
    for (const QRgb rgb : port)
        QCOMPARE(hex(rgb), buttonText);
}

// The window on screen, not a fresh rendering: a change of the state alone repaints the text.
void StatusBarTest::linkStateChange_repaintsOnScreen() {
    m_bar->setPanelText(StatusPanel::Link, QStringLiteral("Статус соединения: идет сбор данных"));
    const auto linkColours = [this] {
        QCoreApplication::processEvents();
        const QImage shot = m_window->screen()
                                ->grabWindow(m_window->winId())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
        const QPoint at = m_bar->mapTo(m_window.get(), QPoint(133, 3));
        return inkColours(shot, QRect(at, QSize(271, 14)), background());
    };
    m_bar->setLinkState(LinkState::NoAnswer);
    QTRY_COMPARE(linkColours(), QSet<QRgb>{0xFFFF0000u});
    m_bar->setLinkState(LinkState::Stopped);
    QTRY_COMPARE(linkColours(), QSet<QRgb>{0xFF800000u});
    m_bar->setLinkState(LinkState::Exchanging);
    QTRY_COMPARE(linkColours(), QSet<QRgb>{m_bar->palette().color(QPalette::ButtonText).rgb()});
}

void StatusBarTest::recordCount_textRightAligned_data() {
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<quint32>("counter");
    QTest::addColumn<QString>("text");
    QTest::newRow("125 rows, counter 340") << qint64(125) << 340u << QStringLiteral("125/340");
    QTest::newRow("empty table, nothing counted") << qint64(0) << 0u << QStringLiteral("0/0");
    QTest::newRow("largest counter") << qint64(7) << 4294967295u << QStringLiteral("7/4294967295");
}

// The text is the two numbers and a slash, nothing else, drawn against the panel's right edge.
void StatusBarTest::recordCount_textRightAligned() {
    QFETCH(qint64, rows);
    QFETCH(quint32, counter);
    QFETCH(QString, text);
    QCOMPARE(StatusPanels::recordCountText(rows, counter), text);

    m_bar->setPanelText(StatusPanel::RecordCount, StatusPanels::recordCountText(rows, counter));
    QCOMPARE(m_bar->panelText(StatusPanel::RecordCount), text);
    const auto [left, right] = inkSpan(grabBar(), QRect(411, 3, 132, 14), background());
    QVERIFY2(left > 411 + 20, qPrintable(QString::number(left)));
    QVERIFY2(right >= 536 && right <= 542, qPrintable(QString::number(right)));
}

// A notice the operator has not yet seen in its box takes the link panel, in red, whatever the
// link does meanwhile; cleared, the link status shows again in its own colour.
void StatusBarTest::linkNotice_shownInPlaceOfTheLinkStatusUntilCleared() {
    m_bar->setPanelText(StatusPanel::Link, QStringLiteral("Статус соединения: идет сбор данных"));
    m_bar->setLinkState(LinkState::Exchanging);
    const QImage plain = grabBar();
    m_bar->setLinkNotice(QStringLiteral("Пропущены отвесы № 101–120 (20)"));
    m_bar->setPanelText(StatusPanel::Link, QStringLiteral("Статус соединения: идет сбор данных"));
    const QImage noticed = grabBar();
    QCOMPARE(inkColours(noticed, QRect(133, 3, 271, 14), background()), QSet<QRgb>{0xFFFF0000u});
    QVERIFY(noticed != plain);
    QCOMPARE(m_bar->panelText(StatusPanel::Link),
             QStringLiteral("Статус соединения: идет сбор данных"));

    // A notice longer than the panel stays inside it, and the panel's tooltip has it whole.
    const QString longNotice = counterWentBackStatusText(4294967295u, 4294967294u);
    m_bar->setLinkNotice(longNotice);
    const QRect rightOfTheLinkPanel(409, 0, 700 - 409, m_bar->height());
    QCOMPARE(grabBar().copy(rightOfTheLinkPanel), plain.copy(rightOfTheLinkPanel));
    QTest::mouseMove(m_bar, QPoint(200, MidY));
    QTRY_COMPARE(m_bar->toolTip(), LinkTip + QLatin1Char('\n') + longNotice);

    m_bar->setLinkNotice(QString());
    QCOMPARE(grabBar(), plain);
    QTest::mouseMove(m_bar, QPoint(210, MidY));
    QTRY_COMPARE(m_bar->toolTip(), LinkTip);
    // A count that could not be taken is no number.
    QCOMPARE(StatusPanels::recordCountText(std::optional<qint64>(), 340), QStringLiteral("?/340"));
    QCOMPARE(StatusPanels::recordCountText(std::optional<qint64>(125), 340),
             QStringLiteral("125/340"));
}

void StatusBarTest::widths_fitTheLongestTextsOfTheFont_data() {
    QTest::addColumn<QFont>("font");
    QFont windowFont(QStringLiteral("MS Sans Serif"), 8); // the main window's
    QTest::newRow("the main window's font") << windowFont;
    windowFont.setPixelSize(18);
    QTest::newRow("a large font") << windowFont;
}

// Every status text is drawn whole, as wide as it is on its own: the panels widen for the font,
// and the tooltips follow where the panels now lie. No panel is narrower than at first.
void StatusBarTest::widths_fitTheLongestTextsOfTheFont() {
    QFETCH(QFont, font);
    font.setStyleStrategy(QFont::NoAntialias);
    m_bar->setFont(font);
    m_window->resize(1400, m_bar->height());
    const std::array<int, 4> widths = m_bar->panelWidths();
    for (size_t i = 0; i < widths.size(); ++i)
        QVERIFY(widths[i] >= StatusPanels::Widths[i]);

    // The ink of a text drawn alone, from its first inked column to its last.
    const auto inkWidth = [&font](const QString& text) {
        QImage alone(1000, 40, QImage::Format_RGB32);
        alone.fill(Qt::white);
        QPainter painter(&alone);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(10, 30), text);
        painter.end();
        const auto [left, right] = inkSpan(alone, alone.rect(), 0xFFFFFFFFu);
        return right - left + 1;
    };
    const QList<std::pair<StatusPanel, QString>> texts{
        {StatusPanel::Port, PortUnavailableText.toString()},
        {StatusPanel::Port, QStringLiteral("Com port: 9 @115200")},
        {StatusPanel::Link, LinkStatusCollecting.toString()},
        {StatusPanel::Link, LinkStatusReadingTotals.toString()},
        {StatusPanel::Link, LinkStatusNoAnswer.toString()},
        {StatusPanel::Link, LinkStatusStopped.toString()},
        {StatusPanel::Link, LinkStatusWaitingForPort.toString()},
        {StatusPanel::RecordCount, QStringLiteral("99999999/4294967295")},
    };
    for (const auto& [panel, text] : texts) {
        m_bar->setPanelText(panel, text);
        const int left = std::accumulate(widths.begin(), widths.begin() + int(panel), 0);
        // Inside the panel's frame: where its text may ink.
        const QRect inner(left + 2, 3, widths[size_t(panel)] - 6, 13);
        const auto [inkLeft, inkRight] = inkSpan(grabBar(), inner, background());
        // A pixel either way for where a right-aligned text's glyphs fall.
        QVERIFY2(qAbs(inkRight - inkLeft + 1 - inkWidth(text)) <= 1,
                 qPrintable(QStringLiteral("%1: %2 of %3 pixels shown")
                                .arg(text)
                                .arg(inkRight - inkLeft + 1)
                                .arg(inkWidth(text))));
    }

    QTest::mouseMove(m_bar, QPoint(widths[0] + widths[1] - 1, MidY));
    QTRY_COMPARE(m_bar->toolTip(), LinkTip);
    QTest::mouseMove(m_bar, QPoint(widths[0] + widths[1], MidY));
    QTRY_COMPARE(m_bar->toolTip(), CountTip);
}

void StatusBarTest::accessibleDescription_readsWhatThePanelsShow() {
    // What a screen reader asks of the bar, as it asks it.
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(m_bar);
    QVERIFY(bar);
    const auto read = [bar] { return bar->text(QAccessible::Description); };
    QCOMPARE(bar->text(QAccessible::Name), QStringLiteral("Строка состояния"));

    const QString port = QStringLiteral("Com port: 1 @9600");
    const QString link = QStringLiteral("Статус соединения: идет сбор данных");
    m_bar->setPanelText(StatusPanel::Port, port);
    QCOMPARE(read(), port);
    m_bar->setPanelText(StatusPanel::Link, link);
    m_bar->setPanelText(StatusPanel::RecordCount, QStringLiteral("12/345"));
    QCOMPARE(read(), port + u'\n' + link + QStringLiteral("\n12/345"));

    // A notice is read where it is shown, in place of the link status, until it is cleared.
    const QString notice = QStringLiteral("Пропущены отвесы № 101–120 (20)");
    m_bar->setLinkNotice(notice);
    QCOMPARE(read(), port + u'\n' + notice + QStringLiteral("\n12/345"));
    m_bar->setPanelText(StatusPanel::Link, QStringLiteral("Статус соединения: нет ответа"));
    QCOMPARE(read(), port + u'\n' + notice + QStringLiteral("\n12/345"));
    m_bar->setLinkNotice(QString());
    QCOMPARE(read(), port + QStringLiteral("\nСтатус соединения: нет ответа\n12/345"));
}

QTEST_MAIN(StatusBarTest)
#include "tst_statusbar.moc"
