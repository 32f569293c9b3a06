// The ranges the configuration file's values are checked against before use, and a window brought
// back onto a screen.
#include "base/settingsranges.h"

#include <QTest>

#include <functional>

namespace {

using Edit = std::function<void(AppSettings&)>;

} // namespace

Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(WindowBounds)

class TestSettingRanges : public QObject {
    Q_OBJECT

private slots:
    void values_data();
    void values();
    void placement_data();
    void placement();
};

void TestSettingRanges::values_data() {
    QTest::addColumn<Edit>("stored"); // what the file holds, on top of a first start's values
    QTest::addColumn<QString>("correction"); // the start of the one log line; empty: none

    const auto row = [](const char* name, Edit stored, const char* correction) {
        QTest::newRow(name) << stored << QString::fromUtf8(correction);
    };
    row(
        "every edge within its range",
        [](AppSettings& s) {
            s.Port.ComportIndex = 8;
            s.Port.BaudrateIndex = 0;
            s.Port.SendInterval = 100;
            s.Port.DeviceNumber = 247;
            s.MainWindow = {-32768, 32767, 100, 16384};
            s.ComponentsFont.Size = 24;
            s.ComponentColumns = {100, 16, 100, 200};
            s.ComponentsWidth = 64;
            s.Buttons[7].Image = 14;
            s.Buttons[7].Command = 23;
            s.Buttons[7].AlarmHours = 23;
            s.Buttons[7].AlarmMinutes = 59;
            s.GridColumnWidths = {8, 2000, 8, 2000};
        },
        "");
    row(
        "a network number whose low byte addresses a terminal",
        [](AppSettings& s) { s.Port.DeviceNumber = 257; }, "");
    row(
        "SendInterval 0, the busy loop", [](AppSettings& s) { s.Port.SendInterval = 0; },
        "Settings: [Settings] SendInterval = 0 is outside 100..1000; the default 250 is used.");
    row(
        "SendInterval negative, no polling at all",
        [](AppSettings& s) { s.Port.SendInterval = -5; }, "Settings: [Settings] SendInterval = -5");
    row(
        "SendInterval 1001", [](AppSettings& s) { s.Port.SendInterval = 1001; },
        "Settings: [Settings] SendInterval = 1001");
    row(
        "Comport 9", [](AppSettings& s) { s.Port.ComportIndex = 9; },
        "Settings: [Settings] Comport = 9");
    row(
        "network number 0, the broadcast", [](AppSettings& s) { s.Port.DeviceNumber = 256; },
        "Settings: [Settings] DeviceNumber = 256 addresses no terminal");
    row(
        "network number 248", [](AppSettings& s) { s.Port.DeviceNumber = 248; },
        "Settings: [Settings] DeviceNumber = 248");
    row(
        "a window of no size", [](AppSettings& s) { s.MainWindow.Height = 99; },
        "Settings: [MainWindow] Height = 99");
    row(
        "a font of 7 points", [](AppSettings& s) { s.ComponentsFont.Size = 7; },
        "Settings: [Font] Size = 7 is outside 8..24; the default 10 is used.");
    row(
        "a font without a name",
        [](AppSettings& s) { s.ComponentsFont.Name = QStringLiteral(" "); },
        "Settings: [Font] Name is empty");
    row(
        "a totals column too wide", [](AppSettings& s) { s.ComponentColumns[2] = 101; },
        "Settings: [Components] Column3 = 101 is outside 16..100; the default 46 is used.");
    row(
        "a list too narrow", [](AppSettings& s) { s.ComponentsWidth = 63; },
        "Settings: [Components] Width = 63");
    row(
        "an icon the image list lacks", [](AppSettings& s) { s.Buttons[4].Image = 15; },
        "Settings: [ExtButton5] Image = 15 is outside 0..14; the default 5 is used.");
    row(
        "an input the terminal lacks: kept, the button is disabled instead",
        [](AppSettings& s) { s.Buttons[0].Command = 24; }, "");
    // Kept as stored: such a daily alarm never fires, where a default time would fire at 00:00.
    row(
        "an hour of 24: kept", [](AppSettings& s) { s.Buttons[1].AlarmHours = 24; }, "");
    row(
        "a minute of 60: kept",
        [](AppSettings& s) {
            s.Buttons[1].DailyAlarm = true;
            s.Buttons[1].AlarmMinutes = 60;
        },
        "");
    row(
        "a grid column of 7 pixels", [](AppSettings& s) { s.GridColumnWidths[1] = 7; },
        "Settings: [DB] Column2Width = 7 is outside 8..2000; the default 110 is used.");
}

// A value within its range stays; one outside gets its key's default and one log line naming the
// key and the value; nothing else changes.
void TestSettingRanges::values() {
    QFETCH(Edit, stored);
    QFETCH(QString, correction);
    AppSettings loaded;
    stored(loaded);
    const CheckedSettings checked = checkSettingRanges(loaded);
    if (correction.isEmpty()) {
        QCOMPARE(checked.corrections, QStringList());
        QVERIFY(checked.settings == loaded);
        return;
    }
    QCOMPARE(checked.corrections.size(), 1);
    QVERIFY2(checked.corrections.first().startsWith(correction),
             qPrintable(checked.corrections.first()));
    QVERIFY(checked.settings == AppSettings());
}

void TestSettingRanges::placement_data() {
    QTest::addColumn<WindowBounds>("bounds"); // Top, Left, Width, Height
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<WindowBounds>("placed");

    const QRect first(0, 0, 1024, 738);
    const QRect second(1024, 0, 1920, 1050);
    const WindowBounds standard{106, 192, 785, 480};
    QTest::newRow("on the screen") << standard << QList<QRect>{first} << standard;
    QTest::newRow("partly off, its title bar within reach")
        << WindowBounds{600, 900, 785, 480} << QList<QRect>{first}
        << WindowBounds{600, 900, 785, 480};
    QTest::newRow("on the second screen")
        << WindowBounds{100, 1500, 785, 480} << QList<QRect>{first, second}
        << WindowBounds{100, 1500, 785, 480};
    QTest::newRow("on a screen no longer there")
        << WindowBounds{100, 1500, 785, 480} << QList<QRect>{first} << standard;
    QTest::newRow("title bar above the screen")
        << WindowBounds{-470, 192, 785, 480} << QList<QRect>{first} << standard;
    QTest::newRow("larger than the screen, far away")
        << WindowBounds{-9000, -9000, 3000, 2000} << QList<QRect>{first}
        << WindowBounds{0, 0, 1024, 738};
    QTest::newRow("screens unknown: left as it is")
        << WindowBounds{-9000, -9000, 785, 480} << QList<QRect>{}
        << WindowBounds{-9000, -9000, 785, 480};
}

void TestSettingRanges::placement() {
    QFETCH(WindowBounds, bounds);
    QFETCH(QList<QRect>, screens);
    QFETCH(WindowBounds, placed);
    const CheckedBounds checked =
        placeOnScreens(QStringLiteral("MainWindow"), bounds, screens, AppSettings().MainWindow);
    QCOMPARE(checked.bounds, placed);
    QCOMPARE(checked.corrections.size(), placed == bounds ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestSettingRanges)
#include "tst_settingsranges.moc"
