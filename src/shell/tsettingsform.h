#pragma once

#include "base/appsettings.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QPushButton;

// "Настройки KDM": whether several copies of the program may run and whether it starts with the
// system. The dialog only edits; the program writes and carries out what OK returns.
class TSettingsForm : public QDialog {
    Q_OBJECT

public:
    explicit TSettingsForm(QWidget* parent = nullptr);

    // Shows the dialog modally with `current`: the flags after OK, nothing after Cancel, Esc or
    // the close box.
    std::optional<ProgramFlags> execute(const ProgramFlags& current);
    // The boxes show the stored flags, not what was ticked and cancelled.
    void showFlags(const ProgramFlags& current);
    const std::optional<ProgramFlags>& accepted() const { return m_accepted; }

private:
    void acceptFlags();

    QCheckBox* cbAllowMultiple = nullptr;
    QCheckBox* cbAutorun = nullptr;
    QPushButton* bOK = nullptr;
    QPushButton* bCancel = nullptr;
    std::optional<ProgramFlags> m_accepted;
};
