#include "shell/tgatewaysettingsform.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

constexpr int MqttPort = 1883;
constexpr int MqttTlsPort = 8883;

template <typename Field> Field* named(Field* field, const char* objectName) {
    field->setObjectName(QString::fromLatin1(objectName));
    return field;
}

QSpinBox* spinBox(QWidget* parent, const char* objectName, int low, int high) {
    auto* box = named(new QSpinBox(parent), objectName);
    box->setRange(low, high);
    return box;
}

QLabel* hint(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

TGatewaySettingsForm::TGatewaySettingsForm(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("GatewaySettingsForm"));
    setWindowTitle(QStringLiteral("Серверы Modbus TCP и MQTT"));
    setModal(true);

    const auto addRow = [this](QFormLayout* form, const QString& caption, QWidget* field) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        form->addRow(label, field);
    };

    auto* modbus = named(new QWidget(this), "pageModbus");
    cbModbusEnabled = named(new QCheckBox(QStringLiteral("Отвечать клиентам Modbus TCP (SCADA, "
                                                         "контроллеры) на карту регистров "
                                                         "терминала"),
                                          modbus),
                            "cbModbusEnabled");
    eModbusAddress = named(new QLineEdit(modbus), "eModbusAddress");
    eModbusAddress->setToolTip(QStringLiteral("127.0.0.1 — только программы этого компьютера; "
                                              "0.0.0.0 — все его сетевые адреса."));
    eModbusPort = spinBox(modbus, "eModbusPort", 1, 65535);
    eMaxClients = spinBox(modbus, "eMaxClients", 1, 64);
    eIdleTimeout = spinBox(modbus, "eIdleTimeout", 1, 3600);
    eIdleTimeout->setSuffix(QStringLiteral(" с"));
    eWriteClients = named(new QLineEdit(modbus), "eWriteClients");
    eWriteClients->setPlaceholderText(QStringLiteral("10.0.0.5, 10.0.0.6 (пусто — ни с каких)"));
    auto* modbusForm = new QFormLayout;
    addRow(modbusForm, QStringLiteral("&Адрес для подключений:"), eModbusAddress);
    addRow(modbusForm, QStringLiteral("&Порт:"), eModbusPort);
    addRow(modbusForm, QStringLiteral("&Клиентов одновременно:"), eMaxClients);
    addRow(modbusForm, QStringLiteral("&Отключать молчащего клиента через:"), eIdleTimeout);
    addRow(modbusForm, QStringLiteral("&Запись слова команды разрешена с адресов:"), eWriteClients);
    auto* modbusLayout = new QVBoxLayout(modbus);
    modbusLayout->addWidget(cbModbusEnabled);
    modbusLayout->addLayout(modbusForm);
    modbusLayout->addWidget(hint(QStringLiteral("Номер устройства (unit id) — сетевой номер "
                                                "терминала из настройки интерфейса RS-232. "
                                                "Порт 502 доступен службе только с правом "
                                                "открывать порты ниже 1024."),
                                 modbus));
    modbusLayout->addStretch(1);

    auto* mqtt = named(new QWidget(this), "pageMqtt");
    cbMqttEnabled = named(new QCheckBox(QStringLiteral("Публиковать отвесы, вес и состояние "
                                                       "линии брокеру MQTT"),
                                        mqtt),
                          "cbMqttEnabled");
    eMqttHost = named(new QLineEdit(mqtt), "eMqttHost");
    eMqttPort = spinBox(mqtt, "eMqttPort", 1, 65535);
    cbTls = named(
        new QCheckBox(QStringLiteral("Шифрование (TLS), сертификат брокера проверяется"), mqtt),
        "cbTls");
    eCaFile = named(new QLineEdit(mqtt), "eCaFile");
    eCaFile->setPlaceholderText(QStringLiteral("пусто — центры сертификации системы"));
    eCertFile = named(new QLineEdit(mqtt), "eCertFile");
    eCertFile->setPlaceholderText(QStringLiteral("если брокер требует сертификат клиента"));
    eKeyFile = named(new QLineEdit(mqtt), "eKeyFile");
    eKeyFile->setPlaceholderText(QStringLiteral("пусто — ключ в файле сертификата"));
    eMqttUser = named(new QLineEdit(mqtt), "eMqttUser");
    eMqttPassword = named(new QLineEdit(mqtt), "eMqttPassword");
    eMqttPassword->setEchoMode(QLineEdit::Password);
    cbClearPassword =
        named(new QCheckBox(QStringLiteral("Удалить пароль"), mqtt), "cbClearPassword");
    eTopicRoot = named(new QLineEdit(mqtt), "eTopicRoot");
    eClientId = named(new QLineEdit(mqtt), "eClientId");
    auto* passwordRow = new QHBoxLayout;
    passwordRow->addWidget(eMqttPassword, 1);
    passwordRow->addWidget(cbClearPassword);
    auto* passwordField = new QWidget(mqtt);
    passwordField->setLayout(passwordRow);
    passwordRow->setContentsMargins(0, 0, 0, 0);
    auto* mqttForm = new QFormLayout;
    addRow(mqttForm, QStringLiteral("&Брокер:"), eMqttHost);
    addRow(mqttForm, QStringLiteral("П&орт:"), eMqttPort);
    mqttForm->addRow(cbTls);
    addRow(mqttForm, QStringLiteral("Файл &центра сертификации:"), eCaFile);
    addRow(mqttForm, QStringLiteral("Файл &сертификата клиента:"), eCertFile);
    addRow(mqttForm, QStringLiteral("Файл &ключа клиента:"), eKeyFile);
    addRow(mqttForm, QStringLiteral("По&льзователь:"), eMqttUser);
    auto* passwordLabel = new QLabel(QStringLiteral("Па&роль:"), mqtt);
    passwordLabel->setBuddy(eMqttPassword);
    mqttForm->addRow(passwordLabel, passwordField);
    addRow(mqttForm, QStringLiteral("Корень &тем:"), eTopicRoot);
    addRow(mqttForm, QStringLiteral("&Идентификатор клиента:"), eClientId);
    auto* mqttLayout = new QVBoxLayout(mqtt);
    mqttLayout->addWidget(cbMqttEnabled);
    mqttLayout->addLayout(mqttForm);
    mqttLayout->addStretch(1);

    pages = named(new QTabWidget(this), "pages");
    pages->addTab(modbus, QStringLiteral("Modbus TCP"));
    pages->addTab(mqtt, QStringLiteral("MQTT"));
    pages->setAccessibleName(QStringLiteral("Серверы для других систем"));
    pages->tabBar()->setAccessibleName(QStringLiteral("Страницы настроек"));

    lApply = named(hint(QString(), this), "lApply");
    lProblem = named(hint(QString(), this), "lProblem");
    lProblem->setStyleSheet(QStringLiteral("color: #c00000"));
    lProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lProblem->setAccessibleName(QStringLiteral("Ошибка в настройках"));

    bOK = named(new QPushButton(QStringLiteral("ОК"), this), "bOK");
    bOK->setDefault(true);
    bCancel = named(new QPushButton(QStringLiteral("Отмена"), this), "bCancel");
    bCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bOK);
    buttons->addWidget(bCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addWidget(lApply);
    layout->addWidget(lProblem);
    layout->addLayout(buttons);
    resize(560, sizeHint().height());

    connect(cbTls, &QCheckBox::toggled, this, &TGatewaySettingsForm::followTls);
    connect(cbClearPassword, &QCheckBox::toggled, this, [this](bool clear) {
        eMqttPassword->setEnabled(!clear);
        if (clear)
            eMqttPassword->clear();
    });
    connect(bOK, &QPushButton::clicked, this, &TGatewaySettingsForm::acceptSettings);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::optional<GatewaySettings> TGatewaySettingsForm::execute(const GatewaySettings& current,
                                                             bool appliesNow) {
    show(current, appliesNow);
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    return m_accepted;
}

void TGatewaySettingsForm::show(const GatewaySettings& current, bool appliesNow) {
    m_current = current;
    m_accepted.reset();
    const ModbusGatewaySettings& m = current.modbus;
    cbModbusEnabled->setChecked(m.Enabled);
    eModbusAddress->setText(m.Address);
    eModbusPort->setValue(m.Port);
    eMaxClients->setValue(m.MaxClients);
    eIdleTimeout->setValue(m.IdleTimeout);
    eWriteClients->setText(m.WriteClients.join(QStringLiteral(", ")));
    const MqttSettings& q = current.mqtt;
    cbMqttEnabled->setChecked(q.Enabled);
    eMqttHost->setText(q.Host);
    {
        // Set as it is: the switch's own port change is for the operator's clicks.
        const QSignalBlocker quiet(cbTls);
        cbTls->setChecked(q.Tls);
    }
    eMqttPort->setValue(q.Port);
    eCaFile->setText(q.CaFile);
    eCertFile->setText(q.CertFile);
    eKeyFile->setText(q.KeyFile);
    eMqttUser->setText(q.User);
    eMqttPassword->clear();
    cbClearPassword->setChecked(false);
    eTopicRoot->setText(q.TopicRoot);
    eClientId->setText(q.ClientId);
    // The password is never shown back: the field says whether there is one.
    const bool fromFile = !q.PasswordFile.isEmpty();
    eMqttPassword->setEnabled(!fromFile);
    cbClearPassword->setEnabled(!fromFile && !q.Password.isEmpty());
    eMqttPassword->setPlaceholderText(
        fromFile ? QStringLiteral("берётся из файла %1").arg(q.PasswordFile)
        : q.Password.isEmpty() ? QStringLiteral("не задан")
                               : QStringLiteral("задан; пусто — оставить прежний"));
    eMqttPassword->setAccessibleDescription(eMqttPassword->placeholderText());
    lApply->setText(
        appliesNow
            ? QStringLiteral("Изменения применяются сразу: служба сбора данных запускает "
                             "заново тот сервер, чьи настройки изменились (клиенты Modbus TCP "
                             "подключаются снова, публикация MQTT продолжается с того, что брокер "
                             "уже подтвердил).")
            : QStringLiteral("Серверы работают в службе сбора данных этой линии (kdm-collector), "
                             "а не в этом окне: настройки записываются в kdm.ini и действуют с "
                             "запуска службы."));
    lProblem->clear();
}

GatewaySettings TGatewaySettingsForm::edited() const {
    GatewaySettings s = m_current;
    ModbusGatewaySettings& m = s.modbus;
    m.Enabled = cbModbusEnabled->isChecked();
    m.Address = eModbusAddress->text().trimmed();
    m.Port = eModbusPort->value();
    m.MaxClients = eMaxClients->value();
    m.IdleTimeout = eIdleTimeout->value();
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    m.WriteClients = eWriteClients->text().split(separators, Qt::SkipEmptyParts);
    MqttSettings& q = s.mqtt;
    q.Enabled = cbMqttEnabled->isChecked();
    q.Host = eMqttHost->text().trimmed();
    q.Port = eMqttPort->value();
    q.Tls = cbTls->isChecked();
    q.CaFile = eCaFile->text().trimmed();
    q.CertFile = eCertFile->text().trimmed();
    q.KeyFile = eKeyFile->text().trimmed();
    q.User = eMqttUser->text().trimmed();
    if (cbClearPassword->isChecked())
        q.Password.clear();
    else if (!eMqttPassword->text().isEmpty())
        q.Password = eMqttPassword->text();
    q.TopicRoot = eTopicRoot->text().trimmed();
    q.ClientId = eClientId->text().trimmed();
    return s;
}

QString TGatewaySettingsForm::problemText() const {
    return lProblem->text();
}

void TGatewaySettingsForm::acceptSettings() {
    const GatewaySettings chosen = edited();
    if (const QString problem = chosen.problem(); !problem.isEmpty()) {
        lProblem->setText(QStringLiteral("Настройки не приняты: %1.").arg(problem));
        // The page with the field at fault is shown.
        pages->setCurrentIndex(chosen.modbus.problem().isEmpty() ? 1 : 0);
        return;
    }
    m_accepted = chosen;
    accept();
}

void TGatewaySettingsForm::followTls(bool on) {
    // The port follows the switch while it is the other one's usual port.
    if (on && eMqttPort->value() == MqttPort)
        eMqttPort->setValue(MqttTlsPort);
    else if (!on && eMqttPort->value() == MqttTlsPort)
        eMqttPort->setValue(MqttPort);
}
