#pragma once

#include "base/portsettings.h"
#include "link/portlisting.h"
#include "link/portsettingsinput.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TUpDownEdit;

// "Интерфейс RS-232": the serial port, its speed, the terminal's network number and the interval
// between requests. The dialog only edits; what OK returns is checked as a whole and applied by
// the program.
class TCOMportSettingsForm : public QDialog {
    Q_OBJECT

public:
    // The serial ports the machine has, asked at every showing (tests give a fake list).
    using PresentPorts = std::function<std::vector<PresentPort>()>;

    explicit TCOMportSettingsForm(QWidget* parent = nullptr);
    void setPresentPorts(PresentPorts presentPorts) { m_presentPorts = std::move(presentPorts); }

    // Shows the dialog modally with `current`: the settings to apply after OK, nothing after
    // Cancel, Esc or the close box.
    std::optional<PortSettings> execute(const PortSettings& current);

    // Every showing starts from the settings in use, not from what was typed and
    // cancelled the last time.
    void showSettings(const PortSettings& current);
    // The settings OK accepted at the last showing.
    const std::optional<PortSettings>& accepted() const { return m_accepted; }

private:
    void restoreDefaults();
    void acceptSettings();
    void showFields(const PortSettingsInput& input);
    PortSettingsInput fields() const;
    // The list of ports for the settings in use, and the address field for the entry chosen.
    void fillPortList(const PortSettings& current);
    void portChanged();

    QComboBox* portCombo = nullptr;
    QComboBox* baudCombo = nullptr;
    QLabel* LabelTcpAddress = nullptr;
    QLineEdit* eTcpAddress = nullptr;
    QLineEdit* eDeviceNum = nullptr;
    QLabel* LabelDeviceNumNote = nullptr;
    TUpDownEdit* sendIntervalUpDown = nullptr;
    QLineEdit* eSendInterval = nullptr;
    QPushButton* ButtonDefault = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QPushButton* ButtonOk = nullptr;
    std::optional<PortSettings> m_accepted;
    PresentPorts m_presentPorts;
    std::vector<PortChoice> m_choices;
    // The COM port in the settings, kept while a device or a server is chosen.
    qint32 m_comportIndex = 0;
};
