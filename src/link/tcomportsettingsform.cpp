/*
 * A modal dialog for editing the terminal's line settings: the port, the TCP server's address, the
 * baud rate, the network number and the interval between requests. execute shows the given
 * settings and fills the port list from PortListing. It returns settings only after OK, and only
 * when PortSettingsInput's check accepts the fields. showFields writes a PortSettingsInput into
 * the widgets and fields reads one back. m_choices matches the combo's items index for index, and
 * portChanged enables the address or the baud rate to suit the chosen item.
 */
#include "link/tcomportsettingsform.h"

#include "base/appinfo.h"
#include "link/transport/portfactory.h"
#include "link/tupdownedit.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Gives the label an object name, so it can be found with findChild.
QLabel* label(const QString& name, const QString& text, QWidget* parent) {
    auto* result = new QLabel(text, parent);
    result->setObjectName(name);
    return result;
}

// A label of the form names its field for a screen reader and takes Alt+letter to it.
void labelFields(const QFormLayout* rows) {
    // A row without a QLabel in the label role, or without a field, is skipped.
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QLayoutItem* label = rows->itemAt(row, QFormLayout::LabelRole);
        const QLayoutItem* field = rows->itemAt(row, QFormLayout::FieldRole);
        if (auto* text = label ? qobject_cast<QLabel*>(label->widget()) : nullptr; text && field)
            text->setBuddy(field->widget());
    }
}

} // namespace

TCOMportSettingsForm::TCOMportSettingsForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("COMportSettingsForm"));
    setWindowTitle(QStringLiteral("Интерфейс RS-232"));
    setModal(true);

    auto* portGroup = new QGroupBox(QStringLiteral("Параметры порта"), this);
    portGroup->setObjectName(QStringLiteral("portGroup"));
    portCombo = new QComboBox(portGroup);
    portCombo->setObjectName(QStringLiteral("portCombo"));
    // These names are replaced by fillPortList each time showSettings runs.
    portCombo->addItems(PortSettingsInput::comPortNames());
    portCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    portCombo->setMinimumContentsLength(24);
    eTcpAddress = new QLineEdit(portGroup);
    eTcpAddress->setObjectName(QStringLiteral("eTcpAddress"));
    eTcpAddress->setPlaceholderText(QStringLiteral("192.168.1.50:4001"));
    // Kept as a member so portChanged can enable and disable it together with the address field.
    LabelTcpAddress = label(QStringLiteral("LabelTcpAddress"),
                            QStringLiteral("&Адрес сервера (узел:порт)"), portGroup);
    LabelTcpAddress->setBuddy(eTcpAddress);
    baudCombo = new QComboBox(portGroup);
    baudCombo->setObjectName(QStringLiteral("baudCombo"));
    baudCombo->addItems(PortSettingsInput::baudRateNames());
    auto* portRows = new QFormLayout(portGroup);
    portRows->addRow(
        label(QStringLiteral("LabelComPort"), QStringLiteral("Последовательный порт"), portGroup),
        portCombo);
    portRows->addRow(LabelTcpAddress, eTcpAddress);
    portRows->addRow(
        label(QStringLiteral("LabelBaudRate"), QStringLiteral("Скорость обмена"), portGroup),
        baudCombo);
    // During fillPortList this signal is blocked, so showFields calls portChanged itself.
    connect(portCombo, &QComboBox::currentIndexChanged, this, &TCOMportSettingsForm::portChanged);

    auto* terminalGroup = new QGroupBox(QStringLiteral("РД-718/24К"), this);
    terminalGroup->setObjectName(QStringLiteral("terminalGroup"));
    eDeviceNum = new QLineEdit(terminalGroup);
    eDeviceNum->setObjectName(QStringLiteral("eDeviceNum"));
    eDeviceNum->setAlignment(Qt::AlignRight);
    sendIntervalUpDown = new TUpDownEdit(QStringLiteral("eSendInterval"), terminalGroup);
    sendIntervalUpDown->setObjectName(QStringLiteral("sendIntervalUpDown"));
    // This edit inside the up-down control is the one fields reads and acceptSettings focuses.
    eSendInterval = sendIntervalUpDown->edit();
    auto* intervalLabel = label(QStringLiteral("LabelSendInterval"),
                                QStringLiteral("Интервал между запросами (мс)"), terminalGroup);
    intervalLabel->setWordWrap(true);
    auto* terminalRows = new QFormLayout(terminalGroup);
    terminalRows->addRow(
        label(QStringLiteral("LabelDeviceNum"), QStringLiteral("Сетевой номер"), terminalGroup),
        eDeviceNum);
    terminalRows->addRow(intervalLabel, sendIntervalUpDown);
    // Runs before the note row is added, so only the labelled rows get buddies.
    labelFields(portRows);
    labelFields(terminalRows);
    // The interval's edit is what a screen reader lands on inside the up-down control.
    eSendInterval->setAccessibleName(intervalLabel->text());
    // Why the number shown differs from the settings'; gone once the operator types a number.
    LabelDeviceNumNote = label(QStringLiteral("LabelDeviceNumNote"), QString(), terminalGroup);
    LabelDeviceNumNote->setWordWrap(true);
    LabelDeviceNumNote->hide();
    terminalRows->addRow(LabelDeviceNumNote);
    // textEdited fires only on typing, not on setText, so showFields can show the note without it
    // hiding at once.
    connect(eDeviceNum, &QLineEdit::textEdited, LabelDeviceNumNote, &QLabel::hide);

    ButtonDefault = new QPushButton(QStringLiteral("&Стандартные"), this);
    ButtonDefault->setObjectName(QStringLiteral("ButtonDefault"));
    // With auto-default off, Enter goes to ButtonOk, the one default button.
    ButtonDefault->setAutoDefault(false);
    ButtonCancel = new QPushButton(QStringLiteral("О&тмена"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    ButtonCancel->setAutoDefault(false);
    ButtonOk = new QPushButton(QStringLiteral("&ОК"), this);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    ButtonOk->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonDefault);
    buttons->addStretch(1);
    buttons->addWidget(ButtonCancel);
    buttons->addWidget(ButtonOk);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(portGroup);
    layout->addWidget(terminalGroup);
    layout->addLayout(buttons);
    // The dialog's size follows its contents, for example when the note row appears or is hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(ButtonDefault, &QPushButton::clicked, this, &TCOMportSettingsForm::restoreDefaults);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ButtonOk, &QPushButton::clicked, this, &TCOMportSettingsForm::acceptSettings);
}

// A cancel or a closed window gives nullopt. m_accepted is set only by acceptSettings just before
// accept.
std::optional<PortSettings> TCOMportSettingsForm::execute(const PortSettings& current) {
    showSettings(current);
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    return m_accepted;
}

void TCOMportSettingsForm::showSettings(const PortSettings& current) {
    // Cleared so a value from an earlier run cannot be returned.
    m_accepted.reset();
    fillPortList(current);
    showFields(PortSettingsInput::shown(current));
    portCombo->setFocus();
}

void TCOMportSettingsForm::restoreDefaults() {
    showFields(PortSettingsInput::defaults());
}

// The m_presentPorts hook, when set, replaces the system's port enumeration.
void TCOMportSettingsForm::fillPortList(const PortSettings& current) {
    // What COM1..COM9 stand for ("/dev/ttyS0" here, "COM1" on Windows) is not listed twice.
    std::vector<QString> comDevices;
    // The default device names of the PortCount COM entries are passed in, so the listing does not
    // show the same device twice.
    for (int n = 0; n < int(PortFactory::PortCount); ++n)
        comDevices.push_back(PortFactory::defaultPortName(n));
    const PortListing listing(m_presentPorts ? m_presentPorts() : SerialPortList::systemPorts(),
                              comDevices);
    m_choices = listing.choices(current);
    // Kept so that choosing a TCP or device entry still returns the current COM index.
    m_comportIndex = current.ComportIndex;
    // Keeps currentIndexChanged from running portChanged while the list is half rebuilt.
    const QSignalBlocker quiet(portCombo);
    portCombo->clear();
    for (const PortChoice& choice : m_choices) {
        portCombo->addItem(choice.text);
        // portChanged copies the chosen item's tooltip onto the combo itself.
        portCombo->setItemData(portCombo->count() - 1, choice.toolTip, Qt::ToolTipRole);
    }
}

void TCOMportSettingsForm::portChanged() {
    const int index = portCombo->currentIndex();
    // An index of -1, or one beyond m_choices, counts as not TCP: the address is disabled and the
    // baud rate enabled.
    const bool tcp = index >= 0 && index < int(m_choices.size()) &&
                     m_choices[size_t(index)].kind == PortChoice::Kind::Tcp;
    eTcpAddress->setEnabled(tcp);
    LabelTcpAddress->setEnabled(tcp);
    // A TCP line has no speed of its own: the server's serial side is set up in the server.
    baudCombo->setEnabled(!tcp);
    portCombo->setToolTip(index >= 0 ? portCombo->itemData(index, Qt::ToolTipRole).toString()
                                     : QString());
}

void TCOMportSettingsForm::acceptSettings() {
    // On failure, the field named by check is focused and selected; a field other than the number
    // or the address means the interval.
    const PortSettingsInput::Check check = fields().check();
    if (!check.settings) {
        QMessageBox::warning(this, AppInfo::Title, check.error);
        QLineEdit* field = check.field == PortSettingsInput::Field::DeviceNumber    ? eDeviceNum
                           : check.field == PortSettingsInput::Field::ServerAddress ? eTcpAddress
                                                                                    : eSendInterval;
        field->setFocus();
        field->selectAll();
        return;
    }
    // Set before accept so that execute returns these settings.
    m_accepted = check.settings;
    accept();
}

void TCOMportSettingsForm::showFields(const PortSettingsInput& input) {
    PortSettings line;
    line.ComportIndex = input.ComportIndex;
    line.PortName = input.PortName;
    // Only the port fields are filled in, because indexOf needs nothing more to find the entry.
    int index = PortListing::indexOf(m_choices, line);
    // A TCP input selects the first TCP entry in the list.
    if (input.Tcp) {
        const auto server = std::find_if(m_choices.begin(), m_choices.end(), [](const auto& c) {
            return c.kind == PortChoice::Kind::Tcp;
        });
        index = int(server - m_choices.begin());
    }
    portCombo->setCurrentIndex(index);
    // Called directly because setCurrentIndex emits nothing when the index does not change.
    portChanged();
    eTcpAddress->setText(input.ServerAddress);
    baudCombo->setCurrentIndex(input.BaudrateIndex);
    eDeviceNum->setText(input.DeviceNumber);
    LabelDeviceNumNote->setText(input.DeviceNumberNote);
    LabelDeviceNumNote->setVisible(!input.DeviceNumberNote.isEmpty());
    eSendInterval->setText(input.SendInterval);
    // toInt gives 0 for text that is not a number.
    sendIntervalUpDown->setPosition(input.SendInterval.toInt());
}

PortSettingsInput TCOMportSettingsForm::fields() const {
    PortSettingsInput input;
    // PortName stays empty unless a device entry is chosen; the address and baud rate are read
    // whatever their enabled state, and the check decides.
    input.ComportIndex = m_comportIndex;
    const int index = portCombo->currentIndex();
    if (index >= 0 && index < int(m_choices.size())) {
        const PortChoice& choice = m_choices[size_t(index)];
        if (choice.kind == PortChoice::Kind::ComPort)
            input.ComportIndex = choice.comIndex;
        else if (choice.kind == PortChoice::Kind::Device)
            input.PortName = choice.device;
        input.Tcp = choice.kind == PortChoice::Kind::Tcp;
    }
    input.ServerAddress = eTcpAddress->text();
    input.BaudrateIndex = baudCombo->currentIndex();
    input.DeviceNumber = eDeviceNum->text();
    input.SendInterval = eSendInterval->text();
    return input;
}
