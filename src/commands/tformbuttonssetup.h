#pragma once

#include "base/buttons_t.h"
#include "commands/buttonssetup.h"

#include <QDateTime>
#include <QDialog>
#include <QIcon>
#include <QList>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;
class QTimeEdit;

// "Настройка кнопок": one tab per extra button with its visibility, icon, name, command and two
// alarms. Every edit goes into a working copy of the records; OK hands the copy back, Cancel and
// the close box drop it.
class TFormButtonsSetup : public QDialog {
    Q_OBJECT

public:
    // images: the tool bar's icons; the first 15 are offered.
    explicit TFormButtonsSetup(const QList<QIcon>& images, QWidget* parent = nullptr);

    // Shows the dialog modally with a copy of `records`: the edited records after OK, nothing
    // after Cancel, Esc or the close box.
    std::optional<ButtonRecords> execute(const ButtonRecords& records);

    // The working copy is `records`, shown at the tab last shown.
    void showRecords(const ButtonRecords& records);
    const ButtonsSetup& setup() const { return m_setup; }
    // The records OK accepted at the last showing.
    const std::optional<ButtonRecords>& accepted() const { return m_accepted; }

    // Icons offered for a button.
    static constexpr int IconCount = 15;

    // The local time OK checks one-time alarms against; the system clock unless a test sets one.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }

private:
    void showTab(int tab);
    void setButtonShown(bool checked);
    void tickOnce(bool checked);
    void tickDaily(bool checked);
    void hideAllButtons();
    void acceptButtons();
    // Shows the working record of the tab without writing anything back.
    void showRecord();
    void showEnabling();
    void showTabCaptions();
    // Tab `tab`'s caption on screen and its name for a screen reader.
    void showTabCaption(int tab);

    ButtonsSetup m_setup;
    std::optional<ButtonRecords> m_accepted;
    Clock m_clock = [] { return QDateTime::currentDateTime(); };

    QTabBar* buttonTabs = nullptr;
    QCheckBox* cbShow = nullptr;
    QLabel* imageLabel = nullptr;
    QComboBox* imageCombo = nullptr;
    QLabel* nameLabel = nullptr;
    QLineEdit* nameEdit = nullptr;
    QLabel* commandLabel = nullptr;
    QComboBox* commandCombo = nullptr;
    QGroupBox* timerGroup = nullptr;
    QCheckBox* cbOnce = nullptr;
    QTimeEdit* dtpOnceTime = nullptr;
    QDateEdit* dtpOnceDate = nullptr;
    QCheckBox* cbDaily = nullptr;
    QTimeEdit* dtpDaily = nullptr;
    QLabel* lDailyNote = nullptr;
    QPushButton* ButtonHideAll = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QPushButton* ButtonOk = nullptr;
};
