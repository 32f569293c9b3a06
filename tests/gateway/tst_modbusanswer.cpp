// The gateway's decision on one request, against an image whose freshness each case chooses: the
// reads and the command write it lets through, and the exception of every request it refuses.
#include "gateway/modbusanswer.h"

#include <QTest>

namespace {

// Every freshness answer the gateway asks for is a field a case sets; by default all are current
// and the unit is 1.
struct FakeSource : GatewaySource {
    quint8 unit = 1;
    bool current = true;
    bool outputs = true;
    bool inputs = true;
    TerminalData terminal;

    quint8 unitId() const override { return unit; }
    bool isCurrent() const override { return current; }
    const TerminalData& data() const override { return terminal; }
    bool outputsCurrent() const override { return outputs; }
    bool inputsCurrent() const override { return inputs; }
    // Only ring slot 5's row is reported unread, so ranges touching it must be refused as not
    // current.
    bool recordRowRead(int row) const override { return row != TerminalMap::ringRow(5); }
};

// Every record row read except ring slot 5 (row 21), which no reply has filled yet.
FakeSource sourceWith(bool current, bool io) {
    FakeSource s;
    s.current = current;
    s.outputs = s.inputs = io;
    return s;
}

using Kind = ModbusDecision::Kind;
using E = ModbusException;

} // namespace

Q_DECLARE_METATYPE(ModbusDecision)

class ModbusAnswerTest : public QObject {
    Q_OBJECT

private slots:
    void decision_data();
    void decision();
    void holdingRegister_followsTheImage();
};

// The last column holds the expected exception, or for a Command row the command code decoded from
// the written word.
void ModbusAnswerTest::decision_data() {
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<int>("unit");
    QTest::addColumn<bool>("current");
    QTest::addColumn<bool>("ioCurrent");
    QTest::addColumn<bool>("mayWrite");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("exception"); // or, for a command, its code

    // The hex text is the PDU, starting with the function code; the unit id travels beside it as
    // in the MBAP header.
    const auto row = [](const char* name, const char* hex, int unit, bool current, bool io,
                        bool mayWrite, Kind kind, int exception) {
        QTest::newRow(name) << QByteArray::fromHex(hex) << unit << current << io << mayWrite
                            << int(kind) << exception;
    };
    // Served.
    row("weight", "0300000002", 1, true, true, false, Kind::Read, 0);
    // Start 0x014A = 330, count 0x7D = 125: registers 330..454, the largest read allowed.
    row("whole first third of the block", "03014a007d", 1, true, true, false, Kind::Read, 0);
    row("counters", "03029a0003", 1, true, true, false, Kind::Read, 0);
    row("coils", "0100000008", 1, true, true, false, Kind::Read, 0);
    row("inputs 3..4", "0200030002", 1, true, true, false, Kind::Read, 0);
    // Function 16 with start 2, quantity 1, byte count 2 and the value 0x0301, whose high byte
    // gives command 3.
    row("start input 4, function 16",
        "100002000102"
        "0301",
        1, true, true, true, Kind::Command, 3);
    row("start input 24, function 6", "0600021701", 1, true, true, true, Kind::Command, 23);
    // Not current: the gateway's target did not answer.
    row("weight, link down", "0300000002", 1, false, true, false, Kind::Exception, 0x0B);
    row("coils not read lately", "0100000008", 1, true, false, false, Kind::Exception, 0x0B);
    // Start 0x01C8 = 456, rows of 6 from 330: (456 - 330) / 6 = 21, the unread ring slot 5.
    row("a ring slot never read", "0301c80006", 1, true, true, false, Kind::Exception, 0x0B);
    // 0x01C0 = 448 with 16 registers covers 448..463, which overlaps row 21's 456..461.
    row("a range touching it", "0301c00010", 1, true, true, false, Kind::Exception, 0x0B);
    row("command, link down", "0600020301", 1, false, true, true, Kind::Exception, 0x0B);
    // Refused whatever the image holds.
    row("unit 2", "0300000002", 2, true, true, false, Kind::Exception, 0x0A);
    // The unit is checked before the PDU is parsed, so a one-byte PDU still gets 0x0A rather than
    // 0x01.
    row("unit 2, even garbage", "ff", 2, true, true, false, Kind::Exception, 0x0A);
    row("function 4", "0400000002", 1, true, true, false, Kind::Exception, 0x01);
    row("function 43", "2b0e0100", 1, true, true, false, Kind::Exception, 0x01);
    row("read one byte short", "03000000", 1, true, true, false, Kind::Exception, 0x03);
    row("zero registers", "0300000000", 1, true, true, false, Kind::Exception, 0x03);
    // 0x07D1 = 2001 coils, over the limit, so 0x03 although coil 0 exists.
    row("2001 coils", "01000007d1", 1, true, true, false, Kind::Exception, 0x03);
    row("register 3", "0300030001", 1, true, true, false, Kind::Exception, 0x02);
    row("register 329", "0301490001", 1, true, true, false, Kind::Exception, 0x02);
    row("address 65535", "03ffff0001", 1, true, true, false, Kind::Exception, 0x02);
    row("input 8", "0200080001", 1, true, true, false, Kind::Exception, 0x02);
    // One register needs a byte count of 2; 1 is refused with 0x03.
    row("byte count not twice the quantity",
        "100002000101"
        "03",
        1, true, true, true, Kind::Exception, 0x03);
    // Byte count 2 but one data byte follows, also 0x03.
    row("fewer bytes than counted",
        "100002000102"
        "03",
        1, true, true, true, Kind::Exception, 0x03);
    row("write of the weight", "0600000001", 1, true, true, true, Kind::Exception, 0x02);
    row("write not allowed", "0600020301", 1, true, true, false, Kind::Exception, 0x01);
    row("command code 2", "0600020002", 1, true, true, true, Kind::Exception, 0x03);
}

// The decision must echo the PDU's function code for every kind, refusals included.
void ModbusAnswerTest::decision() {
    QFETCH(QByteArray, pdu);
    QFETCH(int, unit);
    QFETCH(bool, current);
    QFETCH(bool, ioCurrent);
    QFETCH(bool, mayWrite);
    QFETCH(int, kind);
    QFETCH(int, exception);
    const FakeSource source = sourceWith(current, ioCurrent);
    const auto bytes =
        std::span(reinterpret_cast<const quint8*>(pdu.constData()), size_t(pdu.size()));
    const ModbusDecision d = decideModbusRequest(source, quint8(unit), bytes, mayWrite);
    QCOMPARE(int(d.kind), kind);
    QCOMPARE(d.function, quint8(pdu[0]));
    if (d.kind == Kind::Exception)
        QCOMPARE(int(d.exception), exception);
    else if (d.kind == Kind::Command)
        QCOMPARE(d.commandCode, exception);
}

// Record row r word w is register 330 + 6r + w: row 0 word 0 is 330, and 668 is word 2 of the
// counters row; 2, 329 and 669 lie outside the map and give no value.
void ModbusAnswerTest::holdingRegister_followsTheImage() {
    TerminalData data;
    data.currentWeightWords = {0x1234, 0x5678};
    data.image.setWord(0, 0, 0xAAAA);
    data.image.setWord(TerminalMap::CountersRow, 2, 0x0007);
    QCOMPARE(holdingRegister(data, 0), std::optional<quint16>(0x1234));
    QCOMPARE(holdingRegister(data, 1), std::optional<quint16>(0x5678));
    QCOMPARE(holdingRegister(data, 330), std::optional<quint16>(0xAAAA));
    QCOMPARE(holdingRegister(data, 668), std::optional<quint16>(0x0007));
    QCOMPARE(holdingRegister(data, 2), std::optional<quint16>());
    QCOMPARE(holdingRegister(data, 329), std::optional<quint16>());
    QCOMPARE(holdingRegister(data, 669), std::optional<quint16>());
}

QTEST_APPLESS_MAIN(ModbusAnswerTest)
#include "tst_modbusanswer.moc"
