// The bodies of the operator's requests: every action survives the trip, and a body of the wrong
// shape (a field missing, of another type, out of its range) is refused with the field named.
#include "collector/collectorcodec.h"

#include <QCborArray>
#include <QTest>

#include <cmath>

namespace F = CollectorField;

namespace {

// Short name for encodeRequest, used to build good bodies.
QCborMap body(const CollectorRequest& request) {
    return encodeRequest(request);
}

// Only the action is set; every other field keeps its default.
CollectorRequest request(CollectorRequest::Action action) {
    CollectorRequest r;
    r.action = action;
    return r;
}

// A good body of `action` with one field of it replaced.
QCborMap with(CollectorRequest::Action action, QLatin1StringView key, const QCborValue& value) {
    // QCborMap::insert replaces a key already present and adds one that is not.
    QCborMap map = body(request(action));
    map.insert(key, value);
    return map;
}

// A good port setup body with one of the port's fields replaced.
QCborMap portWith(QLatin1StringView key, const QCborValue& value) {
    // The changed port map is nested under the request's port field, so its error names the port's
    // own key.
    QCborMap port = encodePortSettings(PortSettings{});
    port.insert(key, value);
    return with(CollectorRequest::Action::PortSetup, F::Port, port);
}

QCborMap buttonsWith(int button, QLatin1StringView key, const QCborValue& value) {
    QCborArray buttons = encodeButtons(ButtonRecords{}).toArray();
    // The button index is zero-based into the encoded array. toMap returns a copy, so the record
    // is written back into the array.
    QCborMap record = buttons[button].toMap();
    record.insert(key, value);
    buttons[button] = record;
    return with(CollectorRequest::Action::ButtonsSetup, F::Buttons, buttons);
}

QCborMap centralWith(QLatin1StringView key, const QCborValue& value) {
    QCborMap central = encodeCentralSettings(CentralSettings{});
    central.insert(key, value);
    return with(CollectorRequest::Action::CentralSetup, F::Central, central);
}

// Dropping the last of the default records leaves one fewer than the eight the codec expects.
QCborArray sevenButtons() {
    QCborArray buttons = encodeButtons(ButtonRecords{}).toArray();
    buttons.removeLast();
    return buttons;
}

} // namespace

class CollectorCodecTest : public QObject {
    Q_OBJECT

private slots:
    // The action goes in as an int because this file declares no metatype for the enum.
    void everyAction_survivesTheTrip_data() {
        using A = CollectorRequest::Action;
        QTest::addColumn<int>("action");
        QTest::newRow("collection") << int(A::Collection);
        QTest::newRow("reread totals") << int(A::RereadTotals);
        QTest::newRow("press button") << int(A::PressButton);
        QTest::newRow("port setup") << int(A::PortSetup);
        QTest::newRow("buttons setup") << int(A::ButtonsSetup);
        QTest::newRow("autostart") << int(A::Autostart);
        QTest::newRow("central setup") << int(A::CentralSetup);
        QTest::newRow("delete rows") << int(A::DeleteRows);
        QTest::newRow("io state") << int(A::IoState);
    }
    void everyAction_survivesTheTrip() {
        QFETCH(int, action);
        // Every field is filled whatever the action. Comparing the re-encoded bodies checks that
        // whatever the encoding carries for that action comes back unchanged.
        CollectorRequest sent = request(CollectorRequest::Action(action));
        sent.on = true;
        // Button 8 is the highest number the decoder accepts; 0 and 9 are refused below.
        sent.button = 8;
        sent.port = {8, 3, 247, 1000, QStringLiteral("tcp://10.0.0.5:4001")};
        sent.buttons[7].Name = QStringLiteral("Слив");
        sent.buttons[7].Command = 23;
        sent.buttons[7].DateTime = 46000.5;
        sent.central.Enabled = true;
        sent.central.Host = QStringLiteral("db1,db2:5433");
        sent.central.Station = QStringLiteral("line1");
        sent.rowids = {1, 7, 1000000};
        sent.reason = QStringLiteral("двойной отвес");
        // Through the bytes of a frame, as the link carries it.
        const QCborMap received = QCborValue::fromCbor(body(sent).toCborValue().toCbor()).toMap();
        const DecodedRequest decoded = decodeRequest(received);
        QVERIFY2(decoded.request, qPrintable(decoded.error));
        const CollectorRequest& got = *decoded.request;
        QCOMPARE(int(got.action), action);
        QCOMPARE(encodeRequest(got), body(sent));
    }

    // Each row pairs a bad body with the field whose name must appear in the error between « and
    // ».
    void badBody_isRefused_namingTheField_data() {
        using A = CollectorRequest::Action;
        QTest::addColumn<QCborMap>("body");
        QTest::addColumn<QString>("field");
        QTest::newRow("no action") << QCborMap{} << "action";
        QTest::newRow("unknown action")
            << QCborMap{{F::Action, QStringLiteral("format")}} << "action";
        QTest::newRow("action not text") << QCborMap{{F::Action, 3}} << "action";
        // A collection request without its on/off field is refused, naming "on".
        QTest::newRow("on missing") << QCborMap{{F::Action, QStringLiteral("collection")}} << "on";
        QTest::newRow("on not bool") << with(A::Collection, F::On, 1) << "on";
        QTest::newRow("button 0") << with(A::PressButton, F::Button, 0) << "button";
        QTest::newRow("button 9") << with(A::PressButton, F::Button, 9) << "button";
        QTest::newRow("button text")
            << with(A::PressButton, F::Button, QStringLiteral("1")) << "button";
        QTest::newRow("port not a map") << with(A::PortSetup, F::Port, 1) << "port";
        QTest::newRow("COM10") << portWith(QLatin1StringView("Comport"), 9) << "Comport";
        QTest::newRow("baud -1") << portWith(QLatin1StringView("Baudrate"), -1) << "Baudrate";
        // The device must lie within 1..247: 0 and 248 are refused, and the round trip above uses
        // 247.
        QTest::newRow("device 0") << portWith(QLatin1StringView("Device"), 0) << "Device";
        QTest::newRow("device 248") << portWith(QLatin1StringView("Device"), 248) << "Device";
        // The send interval must be a whole number within 100..1000: 99, 1001 and 250.5 are all
        // refused.
        QTest::newRow("interval 99")
            << portWith(QLatin1StringView("SendInterval"), 99) << "SendInterval";
        QTest::newRow("interval 1001")
            << portWith(QLatin1StringView("SendInterval"), 1001) << "SendInterval";
        QTest::newRow("interval 2.5")
            << portWith(QLatin1StringView("SendInterval"), 250.5) << "SendInterval";
        QTest::newRow("port name too long")
            << portWith(QLatin1StringView("PortName"), QString(2000, u'x')) << "PortName";
        QTest::newRow("seven buttons")
            << with(A::ButtonsSetup, F::Buttons, sevenButtons()) << "buttons";
        QTest::newRow("button not a map")
            << with(A::ButtonsSetup, F::Buttons, QCborArray{1, 2, 3, 4, 5, 6, 7, 8}) << "buttons";
        QTest::newRow("image 15") << buttonsWith(3, QLatin1StringView("Image"), 15) << "Image";
        QTest::newRow("minutes 70000")
            << buttonsWith(0, QLatin1StringView("AlarmMinutes"), 70000) << "AlarmMinutes";
        QTest::newRow("date-time nan")
            << buttonsWith(7, QLatin1StringView("DateTime"), std::nan("")) << "DateTime";
        QTest::newRow("show missing")
            << buttonsWith(2, QLatin1StringView("Show"), QCborValue()) << "Show";
        QTest::newRow("central port 0") << centralWith(QLatin1StringView("Port"), 0) << "Port";
        QTest::newRow("sslmode unknown")
            << centralWith(QLatin1StringView("SslMode"), QStringLiteral("maybe")) << "SslMode";
        // Row ids must be a non-empty list of positive integers: an empty list, a 0 and a text id
        // are each refused.
        QTest::newRow("no rows") << with(A::DeleteRows, F::Rowids, QCborArray{}) << "rowids";
        QTest::newRow("rowid 0") << with(A::DeleteRows, F::Rowids, QCborArray{5, 0}) << "rowids";
        QTest::newRow("rowid text")
            << with(A::DeleteRows, F::Rowids, QCborArray{QStringLiteral("5")}) << "rowids";
    }
    void badBody_isRefused_namingTheField() {
        QFETCH(QCborMap, body);
        QFETCH(QString, field);
        const DecodedRequest decoded = decodeRequest(body);
        QVERIFY(!decoded.request);
        // The name is looked for inside «», so a field name that merely occurs in other words does
        // not pass.
        QVERIFY2(decoded.error.contains(QStringLiteral("«%1»").arg(field)),
                 qPrintable(decoded.error));
    }

    void answers_sayOkOrTheOperatorsText() {
        QCOMPARE(answerError(okAnswer()), QString());
        QCOMPARE(answerError(errorAnswer(QStringLiteral("Порт занят"))),
                 QStringLiteral("Порт занят"));
        // Whatever else comes back is no success.
        QVERIFY(!answerError(QCborMap{}).isEmpty());
        // An ok field holding the integer 1 is not taken as success.
        QVERIFY(!answerError(QCborMap{{F::Ok, 1}}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(CollectorCodecTest)
#include "tst_collectorcodec.moc"
