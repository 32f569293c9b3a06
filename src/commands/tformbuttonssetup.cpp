/*
 * A modal dialog edits the eight extra buttons' records one tab at a time. All edits go to
 * m_setup, which keeps the copies, the current tab and the texts derived from them. showRecord
 * copies the current record into the widgets with their signals blocked. Each operator change then
 * goes through a signal to an m_setup setter, and showEnabling or the caption refresh follows.
 * execute() loads the records and runs the dialog. It returns the edited records only when OK
 * passed the past-alarm check; cancel returns none.
 */
#include "commands/tformbuttonssetup.h"

#include "base/appinfo.h"
#include "base/datetimevalue.h"
#include "commands/commandword.h"
#include "commands/tabbaraccessible.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <array>

namespace {

// Sets the object name and hands back the same pointer with its own type, so construction and
// naming fit on one line.
template <typename Widget> Widget* named(Widget* widget, const QString& name) {
    widget->setObjectName(name);
    return widget;
}

QPushButton* button(const QString& name, const QString& text, QWidget* parent) {
    auto* result = named(new QPushButton(text, parent), name);
    // Without auto-default, a focused push button does not take over Enter, so Enter keeps going
    // to ButtonOk, the dialog's default button.
    result->setAutoDefault(false);
    return result;
}

} // namespace

TFormButtonsSetup::TFormButtonsSetup(const QList<QIcon>& images, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("FormButtonsSetup"));
    setWindowTitle(QStringLiteral("Настройка кнопок"));
    setModal(true);

    buttonTabs = named(new QTabBar(this), QStringLiteral("buttonTabs"));
    buttonTabs->setExpanding(false);
    // The tab bar's accessible interface is created on demand, so the factory has to be in place
    // before a screen reader queries the bar. Calling install() again in each dialog adds no
    // second factory.
    TabBarAccessible::install(); // the current tab is read as the selected one
    buttonTabs->setAccessibleName(QStringLiteral("Кнопки"));
    // The tabs start blank; showTabCaptions fills them at the end of construction and on every
    // showRecords.
    for (int k = 0; k < ExtraButtonCount; ++k)
        buttonTabs->addTab(QString());

    cbShow =
        named(new QCheckBox(QStringLiteral("Показывать кнопку"), this), QStringLiteral("cbShow"));
    imageLabel =
        named(new QLabel(QStringLiteral("Форма кнопки"), this), QStringLiteral("imageLabel"));
    imageCombo = named(new QComboBox(this), QStringLiteral("imageCombo"));
    imageCombo->setIconSize(QSize(32, 32));
    imageCombo->setMaxVisibleItems(8);
    for (int i = 0; i < IconCount; ++i)
        imageCombo->addItem(images.value(i), QString());
    nameLabel =
        named(new QLabel(QStringLiteral("Название кнопки"), this), QStringLiteral("nameLabel"));
    nameEdit = named(new QLineEdit(this), QStringLiteral("nameEdit"));
    commandLabel = named(new QLabel(QStringLiteral("Исполняемая команда"), this),
                         QStringLiteral("commandLabel"));
    commandCombo = named(new QComboBox(this), QStringLiteral("commandCombo"));
    // Entry i is command index i, so a combo index is stored as Command directly.
    commandCombo->addItems(commandList());

    timerGroup = named(new QGroupBox(QStringLiteral("Нажатие по таймеру"), this),
                       QStringLiteral("timerGroup"));
    cbOnce =
        named(new QCheckBox(QStringLiteral("Однократно"), timerGroup), QStringLiteral("cbOnce"));
    dtpOnceTime = named(new QTimeEdit(timerGroup), QStringLiteral("dtpOnceTime"));
    dtpOnceTime->setDisplayFormat(QStringLiteral("HH:mm"));
    dtpOnceDate = named(new QDateEdit(timerGroup), QStringLiteral("dtpOnceDate"));
    dtpOnceDate->setDisplayFormat(QLocale::system().dateFormat(QLocale::ShortFormat));
    dtpOnceDate->setCalendarPopup(true);
    // The picker's default lower bound is a later date; dates from year 100 on can be shown.
    dtpOnceDate->setMinimumDate(QDate(100, 1, 1));
    cbDaily =
        named(new QCheckBox(QStringLiteral("Ежедневно"), timerGroup), QStringLiteral("cbDaily"));
    dtpDaily = named(new QTimeEdit(timerGroup), QStringLiteral("dtpDaily"));
    dtpDaily->setDisplayFormat(QStringLiteral("HH:mm"));
    // The pickers stand beside their check boxes, with no label of their own.
    dtpOnceTime->setAccessibleName(QStringLiteral("Время однократного нажатия"));
    dtpOnceDate->setAccessibleName(QStringLiteral("Дата однократного нажатия"));
    dtpDaily->setAccessibleName(QStringLiteral("Время ежедневного нажатия"));
    // A buddy relation makes each label name its field for screen readers and mnemonics.
    imageLabel->setBuddy(imageCombo);
    nameLabel->setBuddy(nameEdit);
    commandLabel->setBuddy(commandCombo);
    // Why a daily alarm from the configuration file shows off.
    lDailyNote = named(new QLabel(timerGroup), QStringLiteral("lDailyNote"));
    lDailyNote->setWordWrap(true);
    lDailyNote->hide();
    auto* timer = new QGridLayout(timerGroup);
    timer->addWidget(cbOnce, 0, 0);
    timer->addWidget(dtpOnceTime, 0, 1);
    timer->addWidget(dtpOnceDate, 0, 2);
    timer->addWidget(cbDaily, 1, 0);
    timer->addWidget(dtpDaily, 1, 1);
    // The note spans all three columns and wraps, so a long explanation does not widen the dialog.
    timer->addWidget(lDailyNote, 2, 0, 1, 3);
    // Only the date column stretches, so the time pickers keep their natural width.
    timer->setColumnStretch(2, 1);

    ButtonHideAll = button(QStringLiteral("ButtonHideAll"), QStringLiteral("Скрыть все"), this);
    ButtonCancel = button(QStringLiteral("ButtonCancel"), QStringLiteral("Отмена"), this);
    ButtonOk = button(QStringLiteral("ButtonOk"), QStringLiteral("ОК"), this);
    ButtonOk->setDefault(true);

    auto* record = new QGridLayout;
    record->addWidget(cbShow, 0, 0, 1, 2);
    record->addWidget(imageLabel, 1, 0);
    record->addWidget(imageCombo, 1, 1, Qt::AlignLeft);
    record->addWidget(nameLabel, 2, 0);
    record->addWidget(nameEdit, 2, 1);
    record->addWidget(commandLabel, 3, 0);
    record->addWidget(commandCombo, 3, 1);
    record->addWidget(timerGroup, 4, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonHideAll);
    buttons->addStretch(1);
    buttons->addWidget(ButtonCancel);
    buttons->addWidget(ButtonOk);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(buttonTabs);
    layout->addLayout(record);
    layout->addStretch(1);
    layout->addLayout(buttons);
    setFixedSize(362, 369);

    connect(buttonTabs, &QTabBar::currentChanged, this, &TFormButtonsSetup::showTab);
    connect(cbShow, &QCheckBox::toggled, this, &TFormButtonsSetup::setButtonShown);
    // Only an entry the operator chooses is taken: a stored index without an entry shows none
    // and stays as it is.
    connect(imageCombo, &QComboBox::activated, this, [this](int i) { m_setup.setImage(i); });
    connect(commandCombo, &QComboBox::activated, this, [this](int i) { m_setup.setCommand(i); });
    connect(nameEdit, &QLineEdit::textChanged, this,
            [this](const QString& t) { m_setup.setName(t); });
    connect(cbOnce, &QCheckBox::toggled, this, &TFormButtonsSetup::tickOnce);
    connect(cbDaily, &QCheckBox::toggled, this, &TFormButtonsSetup::tickDaily);
    connect(dtpOnceTime, &QTimeEdit::timeChanged, this,
            [this](QTime t) { m_setup.setOnceTime(t); });
    connect(dtpOnceDate, &QDateEdit::dateChanged, this,
            [this](QDate d) { m_setup.setOnceDate(d); });
    connect(dtpDaily, &QTimeEdit::timeChanged, this, [this](QTime t) { m_setup.setDailyTime(t); });
    connect(ButtonHideAll, &QPushButton::clicked, this, &TFormButtonsSetup::hideAllButtons);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ButtonOk, &QPushButton::clicked, this, &TFormButtonsSetup::acceptButtons);

    showTabCaptions();
    showRecord();
}

std::optional<ButtonRecords> TFormButtonsSetup::execute(const ButtonRecords& records) {
    // The dialog object can be reused: every run reloads the records.
    showRecords(records);
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    // This is set only by acceptButtons, just before accept().
    return m_accepted;
}

void TFormButtonsSetup::showRecords(const ButtonRecords& records) {
    // Clearing the result keeps an earlier run's records from being returned.
    m_accepted.reset();
    m_setup.CopyFromMainForm(records);
    showTabCaptions();
    showRecord();
}

void TFormButtonsSetup::showTab(int tab) {
    // The tab is switched in m_setup first, because showRecord reads the current record from
    // there.
    m_setup.setTab(tab);
    showRecord();
}

void TFormButtonsSetup::setButtonShown(bool checked) {
    m_setup.setShow(checked);
    showEnabling();
    // A tab's caption depends on whether its button is shown.
    showTabCaption(m_setup.tab());
}

void TFormButtonsSetup::tickOnce(bool checked) {
    m_setup.setOneTimeAlarm(checked);
    showEnabling();
}

void TFormButtonsSetup::tickDaily(bool checked) {
    m_setup.setDailyAlarm(checked);
    showEnabling();
}

void TFormButtonsSetup::hideAllButtons() {
    // This can change every record, so all tabs are refreshed, not just the current one.
    m_setup.hideAll();
    showRecord();
    showTabCaptions();
}

void TFormButtonsSetup::acceptButtons() {
    // The operator must not leave believing an alarm is set that cannot fire.
    if (const auto past = m_setup.pastOneTimeAlarm(m_clock())) {
        showTab(past->tab);
        QMessageBox::warning(this, AppInfo::Title, past->text);
        dtpOnceDate->setFocus();
        return;
    }
    // The records are taken before accept() ends exec(), so execute() finds them.
    m_accepted = m_setup.records();
    accept();
}

void TFormButtonsSetup::showRecord() {
    // All ten inputs stay silent while the record is copied into them. Without this, each set
    // value would be written back through the setters, and setting the tab index would re-enter
    // showTab. The blockers release at the end of scope.
    const std::array<QSignalBlocker, 10> blockers = {
        QSignalBlocker(buttonTabs), QSignalBlocker(cbShow),       QSignalBlocker(imageCombo),
        QSignalBlocker(nameEdit),   QSignalBlocker(commandCombo), QSignalBlocker(cbOnce),
        QSignalBlocker(cbDaily),    QSignalBlocker(dtpOnceTime),  QSignalBlocker(dtpOnceDate),
        QSignalBlocker(dtpDaily)};
    const buttons_t& w = m_setup.current();
    buttonTabs->setCurrentIndex(m_setup.tab());
    cbShow->setChecked(w.Show);
    // An index of -1 leaves the combo blank for a stored value without an item, and that value
    // stays unchanged until the operator picks an item.
    imageCombo->setCurrentIndex(w.Image >= 0 && w.Image < IconCount ? w.Image : -1);
    nameEdit->setText(w.Name);
    commandCombo->setCurrentIndex(isCommandIndex(w.Command) ? w.Command : -1);
    cbDaily->setChecked(w.DailyAlarm);
    cbOnce->setChecked(w.OneTimeAlarm);
    dtpDaily->setTime(QTime(w.AlarmHours, w.AlarmMinutes));
    if (const QDateTime once = fromDateTimeValue(w.DateTime); once.isValid()) {
        dtpOnceDate->setDate(once.date());
        dtpOnceTime->setTime(once.time());
    }
    showEnabling();
}

void TFormButtonsSetup::showEnabling() {
    // Only the image and name depend on Show; the command and timer stay editable for a hidden
    // button.
    const bool shown = cbShow->isChecked();
    for (QWidget* widget : {static_cast<QWidget*>(imageCombo), static_cast<QWidget*>(nameEdit),
                            static_cast<QWidget*>(imageLabel), static_cast<QWidget*>(nameLabel)})
        widget->setEnabled(shown);
    dtpOnceTime->setEnabled(cbOnce->isChecked());
    dtpOnceDate->setEnabled(cbOnce->isChecked());
    dtpDaily->setEnabled(cbDaily->isChecked());
    // An empty note hides the label; a non-empty one explains why the daily alarm shows as off.
    const QString note = m_setup.dailyAlarmNote(m_setup.tab());
    lDailyNote->setText(note);
    lDailyNote->setVisible(!note.isEmpty());
}

void TFormButtonsSetup::showTabCaptions() {
    for (int k = 0; k < ExtraButtonCount; ++k)
        showTabCaption(k);
}

void TFormButtonsSetup::showTabCaption(int tab) {
    // The "*" of a shown button is a mark a screen reader leaves out: its name says it in words.
    buttonTabs->setTabText(tab, m_setup.tabCaption(tab));
    // TabAccessible's Name text prefers this name over the visible caption.
    buttonTabs->setAccessibleTabName(tab, m_setup.tabSpokenName(tab));
}
