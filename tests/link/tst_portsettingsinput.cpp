// The fields of "Интерфейс RS-232" checked as a whole before anything is applied: the interval's
// conversion and clamp, the network numbers a terminal can have, list indexes from the file, the
// defaults and the interval's arrows.
#include "link/portsettingsinput.h"

#include <QTest>

using Field = PortSettingsInput::Field;

Q_DECLARE_METATYPE(Field)

class PortSettingsInputTest : public QObject {
    Q_OBJECT

private slots:
    void check_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<int>("storedInterval"); // -1: refused
        QTest::addColumn<Field>("field");
        QTest::addColumn<QString>("error");

        QTest::newRow("250 stays") << "1"
                                   << "250" << 250 << Field::None << QString();
        QTest::newRow("50 -> 100") << "1"
                                   << "50" << 100 << Field::None << QString();
        QTest::newRow("5000 -> 1000") << "1"
                                      << "5000" << 1000 << Field::None << QString();
        QTest::newRow("negative -> 1000") << "1"
                                          << "-5" << 1000 << Field::None << QString();
        QTest::newRow("empty interval") << "1"
                                        << "" << -1 << Field::SendInterval
                                        << "Интервал между запросами: «» не является целым числом.";
        QTest::newRow("interval beyond 32 bits")
            << "1"
            << "99999999999" << -1 << Field::SendInterval << "не является целым числом";
        QTest::newRow("both bad: the interval is named first")
            << "x"
            << "" << -1 << Field::SendInterval << "Интервал";
        QTest::newRow("247 is the last unit") << "247"
                                              << "250" << 250 << Field::None << QString();
        QTest::newRow("0 is the broadcast address")
            << "0"
            << "250" << -1 << Field::DeviceNumber << "0 — широковещательный адрес";
        QTest::newRow("248 is reserved") << "248"
                                         << "250" << -1 << Field::DeviceNumber
                                         << "Сетевой номер 248 недопустим: терминал может иметь "
                                            "номер от 1 до 247";
        QTest::newRow("257 would address unit 1")
            << "257"
            << "250" << -1 << Field::DeviceNumber << "Сетевой номер 257 недопустим";
        QTest::newRow("negative number")
            << "-1"
            << "250" << -1 << Field::DeviceNumber << "Сетевой номер -1 недопустим";
        QTest::newRow("letters") << "abc"
                                 << "250" << -1 << Field::DeviceNumber
                                 << "Сетевой номер: «abc» не является целым числом.";
    }

    // A bad field leaves nothing to apply at all: port and speed are not taken on their own.
    void check() {
        QFETCH(QString, device);
        QFETCH(QString, interval);
        QFETCH(int, storedInterval);
        QFETCH(Field, field);
        QFETCH(QString, error);
        PortSettingsInput input{2, 3, device, interval, {}};
        const PortSettingsInput::Check check = input.check();
        QCOMPARE(check.field, field);
        if (storedInterval < 0) {
            QVERIFY(!check.settings);
            QVERIFY2(check.error.contains(error), qPrintable(check.error));
            return;
        }
        QVERIFY(check.error.isEmpty());
        QCOMPARE(*check.settings, (PortSettings{2, 3, device.toInt(), storedInterval}));
    }

    void shown_aListIndexOutsideItsListShowsTheDefault_data() {
        QTest::addColumn<int>("comport");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("shownComport");
        QTest::addColumn<int>("shownBaud");
        QTest::newRow("in range") << 8 << 8 << 8 << 8;
        QTest::newRow("COM10 and baud index 9") << 9 << 9 << 0 << 1;
        QTest::newRow("negative") << -1 << -1 << 0 << 1;
    }

    void shown_aListIndexOutsideItsListShowsTheDefault() {
        QFETCH(int, comport);
        QFETCH(int, baud);
        QFETCH(int, shownComport);
        QFETCH(int, shownBaud);
        const PortSettingsInput shown = PortSettingsInput::shown({comport, baud, 12, 300});
        QCOMPARE(shown.ComportIndex, shownComport);
        QCOMPARE(shown.BaudrateIndex, shownBaud);
        QCOMPARE(shown.DeviceNumber, QStringLiteral("12"));
        QCOMPARE(shown.SendInterval, QStringLiteral("300"));
        // OK without touching the lists stores the entry shown, never -1.
        QCOMPARE(shown.check().settings->ComportIndex, shownComport);
        QCOMPARE(shown.check().settings->BaudrateIndex, shownBaud);
    }

    void defaultsAndLists() {
        const PortSettingsInput defaults = PortSettingsInput::defaults();
        QCOMPARE(defaults.ComportIndex, 0);
        QCOMPARE(defaults.BaudrateIndex, 1);
        QCOMPARE(defaults.DeviceNumber, QStringLiteral("1"));
        QCOMPARE(defaults.SendInterval, QStringLiteral("250"));
        QCOMPARE(PortSettingsInput::comPortNames().first(), QStringLiteral("COM1"));
        QCOMPARE(PortSettingsInput::comPortNames().size(), 9);
        QCOMPARE(PortSettingsInput::baudRateNames(),
                 (QStringList{"4800", "9600", "14400", "19200", "28800", "38400", "57600", "76800",
                              "115200"}));
    }

    void stepSendInterval_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("result");
        QTest::newRow("up") << "250" << 250 << 1 << 251;
        QTest::newRow("no wrap at the top") << "1000" << 1000 << 1 << 1000;
        QTest::newRow("no wrap at the bottom") << "100" << 100 << -1 << 100;
        QTest::newRow("empty field: from the last position") << "" << 300 << 1 << 301;
        QTest::newRow("typed beyond the range") << "5000" << 250 << 1 << 1000;
        QTest::newRow("page down") << "150" << 150 << -10 << 140;
    }

    void stepSendInterval() {
        QFETCH(QString, text);
        QFETCH(int, position);
        QFETCH(int, steps);
        QFETCH(int, result);
        QCOMPARE(PortSettingsInput::stepSendInterval(text, position, steps), result);
    }
};

QTEST_GUILESS_MAIN(PortSettingsInputTest)
#include "tst_portsettingsinput.moc"
