#include "commands/tformbuttonssetup.h"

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

template <typename Widget> Widget* named(Widget* widget, const QString& name) {
    widget->setObjectName(name);
    return widget;
}

QPushButton* button(const QString& name, const QString& text, QWidget* parent) {
    auto* result = named(new QPushButton(text, parent), name);
    result->setAutoDefault(false);
    return result;
}

} // namespace

TFormButtonsSetup::TFormButtonsSetup(const QList<QIcon>& images, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("FormButtonsSetup"));
    setWindowTitle(QStringLiteral("Настройка кнопок"));
    setModal(true);

    TabControl1 = named(new QTabBar(this), QStringLiteral("TabControl1"));
    TabControl1->setExpanding(false);
    TabBarAccessible::install(); // the current tab is read as the selected one
    TabControl1->setAccessibleName(QStringLiteral("Кнопки"));
    for (int k = 0; k < ExtraButtonCount; ++k) {
        TabControl1->addTab(QString::number(k + 1));
        TabControl1->setAccessibleTabName(k, QStringLiteral("Кнопка %1").arg(k + 1));
    }

    CheckBox7 = named(new QCheckBox(QStringLiteral("Показывать кнопку"), this),
                      QStringLiteral("CheckBox7"));
    StaticText19 =
        named(new QLabel(QStringLiteral("Форма кнопки"), this), QStringLiteral("StaticText19"));
    ComboBoxEx7 = named(new QComboBox(this), QStringLiteral("ComboBoxEx7"));
    ComboBoxEx7->setIconSize(QSize(32, 32));
    ComboBoxEx7->setMaxVisibleItems(8);
    for (int i = 0; i < IconCount; ++i)
        ComboBoxEx7->addItem(images.value(i), QString());
    StaticText20 =
        named(new QLabel(QStringLiteral("Название кнопки"), this), QStringLiteral("StaticText20"));
    Edit7 = named(new QLineEdit(this), QStringLiteral("Edit7"));
    StaticText21 = named(new QLabel(QStringLiteral("Исполняемая команда"), this),
                         QStringLiteral("StaticText21"));
    ComboBox7 = named(new QComboBox(this), QStringLiteral("ComboBox7"));
    ComboBox7->addItems(commandList());

    GroupBox1 = named(new QGroupBox(QStringLiteral("Нажатие по таймеру"), this),
                      QStringLiteral("GroupBox1"));
    cbOnce =
        named(new QCheckBox(QStringLiteral("Однократно"), GroupBox1), QStringLiteral("cbOnce"));
    dtpOnceTime = named(new QTimeEdit(GroupBox1), QStringLiteral("dtpOnceTime"));
    dtpOnceTime->setDisplayFormat(QStringLiteral("HH:mm"));
    dtpOnceDate = named(new QDateEdit(GroupBox1), QStringLiteral("dtpOnceDate"));
    dtpOnceDate->setDisplayFormat(QLocale::system().dateFormat(QLocale::ShortFormat));
    dtpOnceDate->setCalendarPopup(true);
    dtpOnceDate->setMinimumDate(QDate(100, 1, 1));
    cbDaily =
        named(new QCheckBox(QStringLiteral("Ежедневно"), GroupBox1), QStringLiteral("cbDaily"));
    dtpDaily = named(new QTimeEdit(GroupBox1), QStringLiteral("dtpDaily"));
    dtpDaily->setDisplayFormat(QStringLiteral("HH:mm"));
    // The pickers stand beside their check boxes, with no label of their own.
    dtpOnceTime->setAccessibleName(QStringLiteral("Время однократного нажатия"));
    dtpOnceDate->setAccessibleName(QStringLiteral("Дата однократного нажатия"));
    dtpDaily->setAccessibleName(QStringLiteral("Время ежедневного нажатия"));
    StaticText19->setBuddy(ComboBoxEx7);
    StaticText20->setBuddy(Edit7);
    StaticText21->setBuddy(ComboBox7);
    // Why a daily alarm from the configuration file shows off.
    lDailyNote = named(new QLabel(GroupBox1), QStringLiteral("lDailyNote"));
    lDailyNote->setWordWrap(true);
    lDailyNote->hide();
    auto* timer = new QGridLayout(GroupBox1);
    timer->addWidget(cbOnce, 0, 0);
    timer->addWidget(dtpOnceTime, 0, 1);
    timer->addWidget(dtpOnceDate, 0, 2);
    timer->addWidget(cbDaily, 1, 0);
    timer->addWidget(dtpDaily, 1, 1);
    timer->addWidget(lDailyNote, 2, 0, 1, 3);
    timer->setColumnStretch(2, 1);

    ButtonHideAll = button(QStringLiteral("ButtonHideAll"), QStringLiteral("Скрыть все"), this);
    ButtonCancel = button(QStringLiteral("ButtonCancel"), QStringLiteral("Отмена"), this);
    ButtonOk = button(QStringLiteral("ButtonOk"), QStringLiteral("ОК"), this);
    ButtonOk->setDefault(true);

    auto* record = new QGridLayout;
    record->addWidget(CheckBox7, 0, 0, 1, 2);
    record->addWidget(StaticText19, 1, 0);
    record->addWidget(ComboBoxEx7, 1, 1, Qt::AlignLeft);
    record->addWidget(StaticText20, 2, 0);
    record->addWidget(Edit7, 2, 1);
    record->addWidget(StaticText21, 3, 0);
    record->addWidget(ComboBox7, 3, 1);
    record->addWidget(GroupBox1, 4, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonHideAll);
    buttons->addStretch(1);
    buttons->addWidget(ButtonCancel);
    buttons->addWidget(ButtonOk);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TabControl1);
    layout->addLayout(record);
    layout->addStretch(1);
    layout->addLayout(buttons);
    setFixedSize(362, 369);

    connect(TabControl1, &QTabBar::currentChanged, this, &TFormButtonsSetup::TabControl1Change);
    connect(CheckBox7, &QCheckBox::toggled, this, &TFormButtonsSetup::CheckBox7Click);
    // Only an entry the operator chooses is taken: a stored index without an entry shows none
    // and stays as it is.
    connect(ComboBoxEx7, &QComboBox::activated, this, [this](int i) { m_setup.setImage(i); });
    connect(ComboBox7, &QComboBox::activated, this, [this](int i) { m_setup.setCommand(i); });
    connect(Edit7, &QLineEdit::textChanged, this, [this](const QString& t) { m_setup.setName(t); });
    connect(cbOnce, &QCheckBox::toggled, this, &TFormButtonsSetup::cbOnceClick);
    connect(cbDaily, &QCheckBox::toggled, this, &TFormButtonsSetup::cbDailyClick);
    connect(dtpOnceTime, &QTimeEdit::timeChanged, this,
            [this](QTime t) { m_setup.setOnceTime(t); });
    connect(dtpOnceDate, &QDateEdit::dateChanged, this,
            [this](QDate d) { m_setup.setOnceDate(d); });
    connect(dtpDaily, &QTimeEdit::timeChanged, this, [this](QTime t) { m_setup.setDailyTime(t); });
    connect(ButtonHideAll, &QPushButton::clicked, this, &TFormButtonsSetup::ButtonHideAllClick);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ButtonOk, &QPushButton::clicked, this, &TFormButtonsSetup::ButtonOkClick);

    showRecord();
}

std::optional<ButtonRecords> TFormButtonsSetup::execute(const ButtonRecords& records) {
    FormShow(records);
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    return m_accepted;
}

void TFormButtonsSetup::FormShow(const ButtonRecords& records) {
    m_accepted.reset();
    m_setup.CopyFromMainForm(records);
    showTabCaptions();
    showRecord();
}

void TFormButtonsSetup::TabControl1Change(int tab) {
    m_setup.setTab(tab);
    showRecord();
}

void TFormButtonsSetup::CheckBox7Click(bool checked) {
    m_setup.setShow(checked);
    showEnabling();
    TabControl1->setTabText(m_setup.tab(), m_setup.tabCaption(m_setup.tab()));
}

void TFormButtonsSetup::cbOnceClick(bool checked) {
    m_setup.setOneTimeAlarm(checked);
    showEnabling();
}

void TFormButtonsSetup::cbDailyClick(bool checked) {
    m_setup.setDailyAlarm(checked);
    showEnabling();
}

void TFormButtonsSetup::ButtonHideAllClick() {
    m_setup.hideAll();
    showRecord();
    showTabCaptions();
}

void TFormButtonsSetup::ButtonOkClick() {
    // The operator must not leave believing an alarm is set that cannot fire.
    if (const auto past = m_setup.pastOneTimeAlarm(m_clock())) {
        TabControl1Change(past->tab);
        QMessageBox::warning(this, windowTitle(), past->text);
        dtpOnceDate->setFocus();
        return;
    }
    m_accepted = m_setup.records();
    accept();
}

void TFormButtonsSetup::showRecord() {
    const std::array<QSignalBlocker, 10> blockers = {
        QSignalBlocker(TabControl1), QSignalBlocker(CheckBox7),   QSignalBlocker(ComboBoxEx7),
        QSignalBlocker(Edit7),       QSignalBlocker(ComboBox7),   QSignalBlocker(cbOnce),
        QSignalBlocker(cbDaily),     QSignalBlocker(dtpOnceTime), QSignalBlocker(dtpOnceDate),
        QSignalBlocker(dtpDaily)};
    const buttons_t& w = m_setup.current();
    TabControl1->setCurrentIndex(m_setup.tab());
    CheckBox7->setChecked(w.Show);
    ComboBoxEx7->setCurrentIndex(w.Image >= 0 && w.Image < IconCount ? w.Image : -1);
    Edit7->setText(w.Name);
    ComboBox7->setCurrentIndex(isCommandIndex(w.Command) ? w.Command : -1);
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
    const bool shown = CheckBox7->isChecked();
    for (QWidget* widget :
         {static_cast<QWidget*>(ComboBoxEx7), static_cast<QWidget*>(Edit7),
          static_cast<QWidget*>(StaticText19), static_cast<QWidget*>(StaticText20)})
        widget->setEnabled(shown);
    dtpOnceTime->setEnabled(cbOnce->isChecked());
    dtpOnceDate->setEnabled(cbOnce->isChecked());
    dtpDaily->setEnabled(cbDaily->isChecked());
    const QString note = m_setup.dailyAlarmNote(m_setup.tab());
    lDailyNote->setText(note);
    lDailyNote->setVisible(!note.isEmpty());
}

void TFormButtonsSetup::showTabCaptions() {
    for (int k = 0; k < ExtraButtonCount; ++k)
        TabControl1->setTabText(k, m_setup.tabCaption(k));
}
