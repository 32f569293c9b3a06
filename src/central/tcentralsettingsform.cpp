#include "central/tcentralsettingsform.h"

#include "central/centrallink.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

namespace {

QString sslModeCaption(const QString& mode) {
    if (mode == u"disable")
        return QStringLiteral("без шифрования (disable)");
    if (mode == u"prefer")
        return QStringLiteral("шифровать, если сервер может (prefer)");
    if (mode == u"require")
        return QStringLiteral("только с шифрованием (require)");
    if (mode == u"verify-ca")
        return QStringLiteral("шифрование, сертификат проверяется (verify-ca)");
    return QStringLiteral("шифрование, сертификат и имя сервера проверяются (verify-full)");
}

} // namespace

TCentralSettingsForm::TCentralSettingsForm(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("CentralSettingsForm"));
    setWindowTitle(QStringLiteral("Центральная база данных"));
    setModal(true);

    cbEnabled = new QCheckBox(QStringLiteral("Передавать отвесы в центральную базу данных"), this);
    cbEnabled->setObjectName(QStringLiteral("cbEnabled"));
    eHost = new QLineEdit(this);
    eHost->setObjectName(QStringLiteral("eHost"));
    eHost->setPlaceholderText(QStringLiteral("db1, db2:5433"));
    eHost->setToolTip(QStringLiteral("Основной сервер и его резервные через запятую, у каждого "
                                     "свой порт после двоеточия, если он не тот, что ниже."));
    ePort = new QSpinBox(this);
    ePort->setObjectName(QStringLiteral("ePort"));
    ePort->setRange(1, 65535);
    eDatabase = new QLineEdit(this);
    eDatabase->setObjectName(QStringLiteral("eDatabase"));
    eUser = new QLineEdit(this);
    eUser->setObjectName(QStringLiteral("eUser"));
    eStation = new QLineEdit(this);
    eStation->setObjectName(QStringLiteral("eStation"));
    cbSslMode = new QComboBox(this);
    cbSslMode->setObjectName(QStringLiteral("cbSslMode"));
    for (const QString& mode : CentralSettings::sslModes())
        cbSslMode->addItem(sslModeCaption(mode), mode);

    auto* form = new QFormLayout;
    auto addRow = [&](const QString& caption, QWidget* field) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        form->addRow(label, field);
    };
    addRow(QStringLiteral("&Серверы:"), eHost);
    addRow(QStringLiteral("&Порт:"), ePort);
    addRow(QStringLiteral("&База данных:"), eDatabase);
    addRow(QStringLiteral("По&льзователь:"), eUser);
    addRow(QStringLiteral("&Имя станции:"), eStation);
    addRow(QStringLiteral("&Шифрование (TLS):"), cbSslMode);

    auto* serversHint = new QLabel(
        QStringLiteral("Можно указать несколько серверов через запятую: основной и резервные. "
                       "Программа передаёт отвесы тому из них, что принимает запись, и сама "
                       "переходит на резервный, когда его назначают основным."),
        this);
    serversHint->setObjectName(QStringLiteral("lServersHint"));
    serversHint->setWordWrap(true);
    auto* passwordHint = new QLabel(
        QStringLiteral("Пароль программа не хранит: он берётся из файла паролей PostgreSQL "
                       "(~/.pgpass или файл, названный в PGPASSFILE)."),
        this);
    passwordHint->setWordWrap(true);

    bCheck = new QPushButton(QStringLiteral("Проверить соединение"), this);
    bCheck->setObjectName(QStringLiteral("bCheck"));
    bCheck->setAutoDefault(false);
    lCheckResult = new QLabel(this);
    lCheckResult->setObjectName(QStringLiteral("lCheckResult"));
    lCheckResult->setWordWrap(true);
    lCheckResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lCheckResult->setAccessibleName(QStringLiteral("Результат проверки"));

    bOK = new QPushButton(QStringLiteral("ОК"), this);
    bOK->setObjectName(QStringLiteral("bOK"));
    bOK->setDefault(true);
    bCancel = new QPushButton(QStringLiteral("Отмена"), this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    bCancel->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bCheck);
    buttons->addStretch(1);
    buttons->addWidget(bOK);
    buttons->addWidget(bCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(cbEnabled);
    layout->addLayout(form);
    layout->addWidget(serversHint);
    layout->addWidget(passwordHint);
    layout->addWidget(lCheckResult);
    layout->addLayout(buttons);
    resize(460, sizeHint().height());

    connect(bCheck, &QPushButton::clicked, this, &TCentralSettingsForm::checkConnection);
    connect(bOK, &QPushButton::clicked, this, &TCentralSettingsForm::acceptSettings);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TCentralSettingsForm::~TCentralSettingsForm() {
    // A check under way ends by its timeouts; it must not outlive what it reports to.
    if (m_check)
        m_check->wait();
}

std::optional<CentralSettings> TCentralSettingsForm::execute(const CentralSettings& current,
                                                             const QString& stationKey) {
    m_stationKey = stationKey;
    show(current);
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    return m_accepted;
}

void TCentralSettingsForm::show(const CentralSettings& current) {
    m_accepted.reset();
    cbEnabled->setChecked(current.Enabled);
    eHost->setText(current.Host);
    ePort->setValue(current.Port);
    eDatabase->setText(current.Database);
    eUser->setText(current.User);
    eStation->setText(current.Station);
    cbSslMode->setCurrentIndex(std::max(0, cbSslMode->findData(current.SslMode)));
    lCheckResult->clear();
}

CentralSettings TCentralSettingsForm::edited() const {
    CentralSettings s;
    s.Enabled = cbEnabled->isChecked();
    s.Host = eHost->text().trimmed();
    s.Port = ePort->value();
    s.Database = eDatabase->text().trimmed();
    s.User = eUser->text().trimmed();
    s.Station = eStation->text().trimmed();
    s.SslMode = cbSslMode->currentData().toString();
    return s;
}

QString TCentralSettingsForm::checkResult() const {
    return lCheckResult->text();
}

void TCentralSettingsForm::showCheckResult(const QString& text, bool good) {
    lCheckResult->setText(text);
    lCheckResult->setStyleSheet(good ? QString() : QStringLiteral("color: #c00000"));
}

void TCentralSettingsForm::checkConnection() {
    if (m_check)
        return;
    CentralSettings settings = edited();
    settings.Enabled = true;
    if (const QString problem = settings.problem(); !problem.isEmpty()) {
        showCheckResult(QStringLiteral("Проверить нельзя: %1.").arg(problem), false);
        emit checkFinished(lCheckResult->text());
        return;
    }
    bCheck->setEnabled(false);
    showCheckResult(QStringLiteral("Соединение..."), true);
    const QString key = m_stationKey;
    auto result = std::make_shared<CentralLink::Outcome>();
    m_check = QThread::create([settings, key, result] {
        CentralLink link(settings);
        *result = link.probe(key);
    });
    connect(m_check, &QThread::finished, this, [this, result] {
        m_check->deleteLater();
        m_check = nullptr;
        bCheck->setEnabled(true);
        showCheckResult(result->message, result->ok());
        emit checkFinished(result->message);
    });
    m_check->start();
}

void TCentralSettingsForm::acceptSettings() {
    const CentralSettings chosen = edited();
    if (const QString problem = chosen.problem(); !problem.isEmpty()) {
        showCheckResult(QStringLiteral("Настройки не полны: %1.").arg(problem), false);
        return;
    }
    m_accepted = chosen;
    accept();
}
