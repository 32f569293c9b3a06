#include "link/tcomportsettingsform.h"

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

QLabel* label(const QString& name, const QString& text, QWidget* parent) {
    auto* result = new QLabel(text, parent);
    result->setObjectName(name);
    return result;
}

// A label of the form names its field for a screen reader and takes Alt+letter to it.
void labelFields(const QFormLayout* rows) {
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
    portGroup->setObjectName(QStringLiteral("GroupBox1"));
    ComboBox1 = new QComboBox(portGroup);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems(PortSettingsInput::comPortNames());
    ComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ComboBox1->setMinimumContentsLength(24);
    eTcpAddress = new QLineEdit(portGroup);
    eTcpAddress->setObjectName(QStringLiteral("eTcpAddress"));
    eTcpAddress->setPlaceholderText(QStringLiteral("192.168.1.50:4001"));
    LabelTcpAddress = label(QStringLiteral("LabelTcpAddress"),
                            QStringLiteral("&Адрес сервера (узел:порт)"), portGroup);
    LabelTcpAddress->setBuddy(eTcpAddress);
    ComboBox2 = new QComboBox(portGroup);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->addItems(PortSettingsInput::baudRateNames());
    auto* portRows = new QFormLayout(portGroup);
    portRows->addRow(
        label(QStringLiteral("LabelComPort"), QStringLiteral("Последовательный порт"), portGroup),
        ComboBox1);
    portRows->addRow(LabelTcpAddress, eTcpAddress);
    portRows->addRow(
        label(QStringLiteral("LabelBaudRate"), QStringLiteral("Скорость обмена"), portGroup),
        ComboBox2);
    connect(ComboBox1, &QComboBox::currentIndexChanged, this,
            &TCOMportSettingsForm::ComboBox1Change);

    auto* terminalGroup = new QGroupBox(QStringLiteral("РД-718/24К"), this);
    terminalGroup->setObjectName(QStringLiteral("GroupBox2"));
    eDeviceNum = new QLineEdit(terminalGroup);
    eDeviceNum->setObjectName(QStringLiteral("eDeviceNum"));
    eDeviceNum->setAlignment(Qt::AlignRight);
    UpDown1 = new TUpDownEdit(QStringLiteral("eSendInterval"), terminalGroup);
    UpDown1->setObjectName(QStringLiteral("UpDown1"));
    eSendInterval = UpDown1->edit();
    auto* intervalLabel = label(QStringLiteral("LabelSendInterval"),
                                QStringLiteral("Интервал между запросами (мс)"), terminalGroup);
    intervalLabel->setWordWrap(true);
    auto* terminalRows = new QFormLayout(terminalGroup);
    terminalRows->addRow(
        label(QStringLiteral("LabelDeviceNum"), QStringLiteral("Сетевой номер"), terminalGroup),
        eDeviceNum);
    terminalRows->addRow(intervalLabel, UpDown1);
    labelFields(portRows);
    labelFields(terminalRows);
    // The interval's edit is what a screen reader lands on inside the up-down control.
    eSendInterval->setAccessibleName(intervalLabel->text());
    // Why the number shown differs from the settings'; gone once the operator types a number.
    LabelDeviceNumNote = label(QStringLiteral("LabelDeviceNumNote"), QString(), terminalGroup);
    LabelDeviceNumNote->setWordWrap(true);
    LabelDeviceNumNote->hide();
    terminalRows->addRow(LabelDeviceNumNote);
    connect(eDeviceNum, &QLineEdit::textEdited, LabelDeviceNumNote, &QLabel::hide);

    ButtonDefault = new QPushButton(QStringLiteral("&Стандартные"), this);
    ButtonDefault->setObjectName(QStringLiteral("ButtonDefault"));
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
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(ButtonDefault, &QPushButton::clicked, this, &TCOMportSettingsForm::ButtonDefaultClick);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ButtonOk, &QPushButton::clicked, this, &TCOMportSettingsForm::ButtonOkClick);
}

std::optional<PortSettings> TCOMportSettingsForm::execute(const PortSettings& current) {
    FormActivate(current);
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    return m_accepted;
}

void TCOMportSettingsForm::FormActivate(const PortSettings& current) {
    m_accepted.reset();
    fillPortList(current);
    showFields(PortSettingsInput::shown(current));
    ComboBox1->setFocus();
}

void TCOMportSettingsForm::ButtonDefaultClick() {
    showFields(PortSettingsInput::defaults());
}

void TCOMportSettingsForm::fillPortList(const PortSettings& current) {
    // What COM1..COM9 stand for ("/dev/ttyS0" here, "COM1" on Windows) is not listed twice.
    std::vector<QString> comDevices;
    for (int n = 0; n < int(PortFactory::PortCount); ++n)
        comDevices.push_back(PortFactory::defaultPortName(n));
    const PortListing listing(m_presentPorts ? m_presentPorts() : SerialPortList::systemPorts(),
                              comDevices);
    m_choices = listing.choices(current);
    m_comportIndex = current.ComportIndex;
    const QSignalBlocker quiet(ComboBox1);
    ComboBox1->clear();
    for (const PortChoice& choice : m_choices) {
        ComboBox1->addItem(choice.text);
        ComboBox1->setItemData(ComboBox1->count() - 1, choice.toolTip, Qt::ToolTipRole);
    }
}

void TCOMportSettingsForm::ComboBox1Change() {
    const int index = ComboBox1->currentIndex();
    const bool tcp = index >= 0 && index < int(m_choices.size()) &&
                     m_choices[size_t(index)].kind == PortChoice::Kind::Tcp;
    eTcpAddress->setEnabled(tcp);
    LabelTcpAddress->setEnabled(tcp);
    // A TCP line has no speed of its own: the server's serial side is set up in the server.
    ComboBox2->setEnabled(!tcp);
    ComboBox1->setToolTip(index >= 0 ? ComboBox1->itemData(index, Qt::ToolTipRole).toString()
                                     : QString());
}

void TCOMportSettingsForm::ButtonOkClick() {
    const PortSettingsInput::Check check = fields().check();
    if (!check.settings) {
        QMessageBox::warning(this, windowTitle(), check.error);
        QLineEdit* field = check.field == PortSettingsInput::Field::DeviceNumber    ? eDeviceNum
                           : check.field == PortSettingsInput::Field::ServerAddress ? eTcpAddress
                                                                                    : eSendInterval;
        field->setFocus();
        field->selectAll();
        return;
    }
    m_accepted = check.settings;
    accept();
}

void TCOMportSettingsForm::showFields(const PortSettingsInput& input) {
    PortSettings line;
    line.ComportIndex = input.ComportIndex;
    line.PortName = input.PortName;
    int index = PortListing::indexOf(m_choices, line);
    if (input.Tcp) {
        const auto server = std::find_if(m_choices.begin(), m_choices.end(), [](const auto& c) {
            return c.kind == PortChoice::Kind::Tcp;
        });
        index = int(server - m_choices.begin());
    }
    ComboBox1->setCurrentIndex(index);
    ComboBox1Change();
    eTcpAddress->setText(input.ServerAddress);
    ComboBox2->setCurrentIndex(input.BaudrateIndex);
    eDeviceNum->setText(input.DeviceNumber);
    LabelDeviceNumNote->setText(input.DeviceNumberNote);
    LabelDeviceNumNote->setVisible(!input.DeviceNumberNote.isEmpty());
    eSendInterval->setText(input.SendInterval);
    UpDown1->setPosition(input.SendInterval.toInt());
}

PortSettingsInput TCOMportSettingsForm::fields() const {
    PortSettingsInput input;
    input.ComportIndex = m_comportIndex;
    const int index = ComboBox1->currentIndex();
    if (index >= 0 && index < int(m_choices.size())) {
        const PortChoice& choice = m_choices[size_t(index)];
        if (choice.kind == PortChoice::Kind::ComPort)
            input.ComportIndex = choice.comIndex;
        else if (choice.kind == PortChoice::Kind::Device)
            input.PortName = choice.device;
        input.Tcp = choice.kind == PortChoice::Kind::Tcp;
    }
    input.ServerAddress = eTcpAddress->text();
    input.BaudrateIndex = ComboBox2->currentIndex();
    input.DeviceNumber = eDeviceNum->text();
    input.SendInterval = eSendInterval->text();
    return input;
}
