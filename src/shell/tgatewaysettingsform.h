#pragma once

#include "base/gatewaysettings.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

// "Серверы Modbus TCP и MQTT": the line's servers for other systems, a page each. The password is
// never shown: the field stays empty (kept as it is) unless a new one is typed or "Удалить
// пароль" is ticked. OK checks the settings (GatewaySettings::problem) and says in the dialog
// what is wrong; the dialog only edits, the program records, writes and applies what it returns.
class TGatewaySettingsForm : public QDialog {
    Q_OBJECT

public:
    explicit TGatewaySettingsForm(QWidget* parent = nullptr);

    // Shows the dialog modally with `current`: the settings after OK, nothing after Cancel.
    // appliesNow: the servers start again with the new settings at once (a collector's window);
    // else they apply when the line's collector starts, which the dialog says.
    std::optional<GatewaySettings> execute(const GatewaySettings& current, bool appliesNow);
    void show(const GatewaySettings& current, bool appliesNow);
    GatewaySettings edited() const;
    // What OK found wrong last, as the dialog shows it; empty when nothing.
    QString problemText() const;
    void acceptSettings();

private:
    void followTls(bool on);

    QTabWidget* pages = nullptr;
    QCheckBox* cbModbusEnabled = nullptr;
    QLineEdit* eModbusAddress = nullptr;
    QSpinBox* eModbusPort = nullptr;
    QSpinBox* eMaxClients = nullptr;
    QSpinBox* eIdleTimeout = nullptr;
    QLineEdit* eWriteClients = nullptr;
    QCheckBox* cbMqttEnabled = nullptr;
    QLineEdit* eMqttHost = nullptr;
    QSpinBox* eMqttPort = nullptr;
    QCheckBox* cbTls = nullptr;
    QLineEdit* eCaFile = nullptr;
    QLineEdit* eCertFile = nullptr;
    QLineEdit* eKeyFile = nullptr;
    QLineEdit* eMqttUser = nullptr;
    QLineEdit* eMqttPassword = nullptr;
    QCheckBox* cbClearPassword = nullptr;
    QLineEdit* eTopicRoot = nullptr;
    QLineEdit* eClientId = nullptr;
    QLabel* lApply = nullptr;
    QLabel* lProblem = nullptr;
    QPushButton* bOK = nullptr;
    QPushButton* bCancel = nullptr;
    GatewaySettings m_current;
    std::optional<GatewaySettings> m_accepted;
};
