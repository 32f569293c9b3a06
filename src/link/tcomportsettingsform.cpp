#include "link/tcomportsettingsform.h"

#include "link/tupdownedit.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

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
    ComboBox2 = new QComboBox(portGroup);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->addItems(PortSettingsInput::baudRateNames());
    auto* portRows = new QFormLayout(portGroup);
    portRows->addRow(
        label(QStringLiteral("LabelComPort"), QStringLiteral("Последовательный порт"), portGroup),
        ComboBox1);
    portRows->addRow(
        label(QStringLiteral("LabelBaudRate"), QStringLiteral("Скорость обмена"), portGroup),
        ComboBox2);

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
    showFields(PortSettingsInput::shown(current));
    ComboBox1->setFocus();
}

void TCOMportSettingsForm::ButtonDefaultClick() {
    showFields(PortSettingsInput::defaults());
}

void TCOMportSettingsForm::ButtonOkClick() {
    const PortSettingsInput::Check check = fields().check();
    if (!check.settings) {
        QMessageBox::warning(this, windowTitle(), check.error);
        QLineEdit* field =
            check.field == PortSettingsInput::Field::DeviceNumber ? eDeviceNum : eSendInterval;
        field->setFocus();
        field->selectAll();
        return;
    }
    m_accepted = check.settings;
    accept();
}

void TCOMportSettingsForm::showFields(const PortSettingsInput& input) {
    ComboBox1->setCurrentIndex(input.ComportIndex);
    ComboBox2->setCurrentIndex(input.BaudrateIndex);
    eDeviceNum->setText(input.DeviceNumber);
    LabelDeviceNumNote->setText(input.DeviceNumberNote);
    LabelDeviceNumNote->setVisible(!input.DeviceNumberNote.isEmpty());
    eSendInterval->setText(input.SendInterval);
    UpDown1->setPosition(input.SendInterval.toInt());
}

PortSettingsInput TCOMportSettingsForm::fields() const {
    PortSettingsInput input;
    input.ComportIndex = ComboBox1->currentIndex();
    input.BaudrateIndex = ComboBox2->currentIndex();
    input.DeviceNumber = eDeviceNum->text();
    input.SendInterval = eSendInterval->text();
    return input;
}
