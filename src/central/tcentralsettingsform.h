#pragma once

#include "central/centralsettings.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QThread;

// "Центральная база данных": whether and where this station forwards its weighings, under which
// name, with which TLS mode. "Проверить соединение" tries the settings as they stand in the dialog
// on a thread of its own and shows what it found; the dialog stays usable meanwhile. The dialog
// only edits; the program writes and applies what OK returns.
class TCentralSettingsForm : public QDialog {
    Q_OBJECT

public:
    explicit TCentralSettingsForm(QWidget* parent = nullptr);
    ~TCentralSettingsForm() override;

    // Shows the dialog modally with `current`: the settings after OK, nothing after Cancel.
    // stationKey: the key of this station's table when its outbox exists, so that the check tells
    // "this table's name" from "another table's name".
    std::optional<CentralSettings> execute(const CentralSettings& current,
                                           const QString& stationKey = {});
    void show(const CentralSettings& current);
    CentralSettings edited() const;
    // The text the last check put in the dialog.
    QString checkResult() const;

    void checkConnection();

signals:
    void checkFinished(const QString& result);

private:
    void acceptSettings();
    void showCheckResult(const QString& text, bool good);

    QCheckBox* cbEnabled = nullptr;
    QLineEdit* eHost = nullptr;
    QSpinBox* ePort = nullptr;
    QLineEdit* eDatabase = nullptr;
    QLineEdit* eUser = nullptr;
    QLineEdit* eStation = nullptr;
    QComboBox* cbSslMode = nullptr;
    QPushButton* bCheck = nullptr;
    QLabel* lCheckResult = nullptr;
    QPushButton* bOK = nullptr;
    QPushButton* bCancel = nullptr;
    QString m_stationKey;
    std::optional<CentralSettings> m_accepted;
    QThread* m_check = nullptr;
};
