// The ports "Интерфейс RS-232" offers, from a fake list of the machine's serial ports: COM1..COM9,
// the adapters present by their stable names, a chosen device that is gone shown as such, the
// serial device server last; the ports a Windows machine's registry names, from a fake registry;
// and the dialog driven with the keyboard to choose a server address
// or an adapter.
#include "support/boxcloser.h"

#include "link/portlisting.h"
#include "link/tcomportsettingsform.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

const QString ById =
    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
const QString OtherById = QStringLiteral("/dev/serial/by-id/usb-Prolific_PL2303-if00-port0");

// The machine: one FTDI adapter on ttyUSB1 (it was ttyUSB0 before it was plugged back), a
// built-in port that COM1 already names, and an adapter without a stable name.
std::vector<PresentPort> fakeMachine() {
    return {{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyS0"), QString()},
            {ById, QStringLiteral("/dev/ttyUSB1"), QStringLiteral("FT232R USB UART, FTDI")},
            {QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyACM0"), QString()}};
}
const std::vector<QString> ComDevices = {QStringLiteral("/dev/ttyS0"),
                                         QStringLiteral("/dev/ttyS1")};

QStringList texts(const std::vector<PortChoice>& choices) {
    QStringList list;
    for (const PortChoice& c : choices)
        list << c.text;
    return list;
}

PortSettings onLine(const QString& portName, qint32 comport = 0) {
    PortSettings s;
    s.ComportIndex = comport;
    s.PortName = portName;
    return s;
}

} // namespace

class PortListingTest : public QObject {
    Q_OBJECT

private slots:
    void list_offersComPortsThenAdaptersThenTheServer();
    void chosenLine_selected_data();
    void chosenLine_selected();
    void windowsRegistry_portsInNumberOrder_comPortsNotRepeated();
    void dialog_serverAddressChosenWithKeys();
    void dialog_adapterChosenWithKeys_andBadAddressRefused();
};

void PortListingTest::list_offersComPortsThenAdaptersThenTheServer() {
    const PortListing listing(fakeMachine(), ComDevices);
    const std::vector<PortChoice> list = listing.choices(PortSettings{});
    QCOMPARE(texts(list), (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
                                       "COM8", "COM9", "ttyUSB1 — FT232R USB UART, FTDI", "ttyACM0",
                                       PortListing::TcpText.toString()}));
    // The adapter is opened by its stable name, whatever node it has now.
    QCOMPARE(list[9].device, ById);
    QCOMPARE(list[9].kind, PortChoice::Kind::Device);
    QVERIFY(list[9].present);
    QCOMPARE(list[11].kind, PortChoice::Kind::Tcp);
}

void PortListingTest::chosenLine_selected_data() {
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("entries");

    QTest::newRow("COM3") << QString() << "COM3" << true << 12;
    QTest::newRow("adapter by its stable name")
        << ById << "ttyUSB1 — FT232R USB UART, FTDI" << true << 12;
    // Chosen (or written by hand) under the node it has now: the same entry, opened by that name.
    QTest::newRow("adapter by its node") << "/dev/ttyUSB1"
                                         << "ttyUSB1 — FT232R USB UART, FTDI" << true << 12;
    // Unplugged: still offered, marked, so the choice is not lost by opening the dialog.
    QTest::newRow("adapter gone") << OtherById << "usb-Prolific_PL2303-if00-port0 (нет в системе)"
                                  << false << 13;
    QTest::newRow("server") << "tcp://10.0.0.5:4001" << PortListing::TcpText.toString() << true
                            << 12;
}

void PortListingTest::chosenLine_selected() {
    QFETCH(QString, portName);
    QFETCH(QString, selected);
    QFETCH(bool, present);
    QFETCH(int, entries);
    const PortSettings current = onLine(portName, 2);
    const std::vector<PortChoice> list = PortListing(fakeMachine(), ComDevices).choices(current);
    QCOMPARE(int(list.size()), entries);
    const int at = PortListing::indexOf(list, current);
    QCOMPARE(list[size_t(at)].text, selected);
    QCOMPARE(list[size_t(at)].present, present);
    if (list[size_t(at)].kind == PortChoice::Kind::Device)
        QCOMPARE(list[size_t(at)].device, portName);
}

// The registry as drivers leave it: names in any case, one with its terminating null, one twice,
// one empty, one that is no COM name. COM1..COM9 keep their own entries.
void PortListingTest::windowsRegistry_portsInNumberOrder_comPortsNotRepeated() {
    const std::vector<SerialPortList::RegisteredPort> registry = {
        {QStringLiteral("\\Device\\VCP0"), QStringLiteral("COM12")},
        {QStringLiteral("\\Device\\Serial0"), QStringLiteral("COM1")},
        {QStringLiteral("\\Device\\USBSER000"), QStringLiteral("com10") + QChar(0)},
        {QStringLiteral("\\Device\\Silabser0"), QStringLiteral("COM3")},
        {QStringLiteral("\\Device\\cncom0"), QStringLiteral("CNCA0")},
        {QStringLiteral("\\Device\\VCP1"), QStringLiteral("COM12")},
        {QStringLiteral("\\Device\\Serial1"), QString()},
    };
    std::vector<QString> windowsCom;
    for (int n = 1; n <= 9; ++n)
        windowsCom.push_back(QStringLiteral("COM%1").arg(n));
    const PortListing listing(SerialPortList::windowsPorts(registry), windowsCom);

    // COM12 chosen earlier, COM15 chosen once and gone since.
    const std::vector<PortChoice> list = listing.choices(onLine(QStringLiteral("COM15")));
    QCOMPARE(texts(list),
             (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
                          "COM10 — USB (CDC)", "COM12 — USB (FTDI)", "CNCA0 — cncom0",
                          "COM15 (нет в системе)", PortListing::TcpText.toString()}));
    const PortSettings com12 = onLine(QStringLiteral("COM12"));
    const std::vector<PortChoice> again = listing.choices(com12);
    const PortChoice& chosen = again[size_t(PortListing::indexOf(again, com12))];
    QCOMPARE(chosen.device, QStringLiteral("COM12"));
    QVERIFY(chosen.present);
}

// From COM3 to the server at 127.0.0.1:5020: End in the list, Tab to the address, Enter.
void PortListingTest::dialog_serverAddressChosenWithKeys() {
    TCOMportSettingsForm form;
    form.setPresentPorts(fakeMachine);
    const PortSettings inUse{2, 3, 7, 400};
    form.FormActivate(inUse);
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* list = form.findChild<QComboBox*>(QStringLiteral("ComboBox1"));
    auto* address = form.findChild<QLineEdit*>(QStringLiteral("eTcpAddress"));
    auto* label = form.findChild<QLabel*>(QStringLiteral("LabelTcpAddress"));
    QCOMPARE(label->buddy(), address);
    QVERIFY(!address->isEnabled());

    QCOMPARE(QApplication::focusWidget(), list);
    QTest::keyClick(list, Qt::Key_End);
    QCOMPARE(list->currentText(), PortListing::TcpText.toString());
    QVERIFY(address->isEnabled());
    // The address field follows the list (its label's Alt+А leads there too).
    QTest::keyClick(list, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), address);
    QTest::keyClicks(address, QStringLiteral("127.0.0.1:5020"));
    if (const QString shot = qEnvironmentVariable("KDM_PORT_DIALOG_SHOT"); !shot.isEmpty())
        form.grab().save(shot);
    QTest::keyClick(address, Qt::Key_Return);

    QVERIFY(!form.isVisible());
    PortSettings expected = inUse;
    expected.PortName = QStringLiteral("tcp://127.0.0.1:5020"); // COM3 stays for older readers
    QCOMPARE(*form.accepted(), expected);

    // Shown again: the server's entry with its address.
    const PortSettings accepted = *form.accepted();
    form.FormActivate(accepted);
    QCOMPARE(list->currentText(), PortListing::TcpText.toString());
    QCOMPARE(address->text(), QStringLiteral("127.0.0.1:5020"));
}

void PortListingTest::dialog_adapterChosenWithKeys_andBadAddressRefused() {
    TCOMportSettingsForm form;
    form.setPresentPorts(fakeMachine);
    form.FormActivate(onLine(QStringLiteral("tcp://10.0.0.5:4001"), 4));
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* list = form.findChild<QComboBox*>(QStringLiteral("ComboBox1"));
    auto* address = form.findChild<QLineEdit*>(QStringLiteral("eTcpAddress"));

    // An address without its port: refused with a box, the field gets the focus.
    {
        BoxCloser closer;
        address->setFocus();
        address->selectAll();
        QTest::keyClicks(address, QStringLiteral("10.0.0.5"));
        QTest::keyClick(address, Qt::Key_Return);
        QTRY_COMPARE(closer.texts.size(), 1);
        QVERIFY2(closer.texts.first().contains(u"10.0.0.5"), qPrintable(closer.texts.first()));
        QVERIFY(form.isVisible());
        QCOMPARE(form.focusWidget(), address);
    }

    // The FTDI adapter, two entries up from the server: opened by its stable name.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Up);
    QVERIFY(!address->isEnabled());
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(!form.isVisible());
    QCOMPARE(form.accepted()->PortName, ById);
    QCOMPARE(form.accepted()->ComportIndex, 4);
}

QTEST_MAIN(PortListingTest)
#include "tst_portlisting.moc"
