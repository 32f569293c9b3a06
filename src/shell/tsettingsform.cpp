#include "shell/tsettingsform.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

TSettingsForm::TSettingsForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("SettingsForm"));
    setWindowTitle(QStringLiteral("Настройки KDM"));
    setModal(true);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));

    cbAllowMultiple =
        new QCheckBox(QStringLiteral("Разрешить загружать более одной копии программы"), this);
    cbAllowMultiple->setObjectName(QStringLiteral("cbAllowMultiple"));
    cbAutorun = new QCheckBox(QStringLiteral("Запускать программу при старте Windows"), this);
    cbAutorun->setObjectName(QStringLiteral("cbAutorun"));
    auto* bevel = new QFrame(this);
    bevel->setObjectName(QStringLiteral("bevel"));
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bOK = new QPushButton(QStringLiteral("ОК"), this);
    bOK->setObjectName(QStringLiteral("bOK"));
    bOK->setDefault(true);
    bCancel = new QPushButton(QStringLiteral("Отмена"), this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    bCancel->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bOK);
    buttons->addWidget(bCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(cbAllowMultiple);
    layout->addWidget(cbAutorun);
    layout->addStretch(1);
    layout->addWidget(bevel);
    layout->addLayout(buttons);
    setFixedSize(354, 152);

    connect(bOK, &QPushButton::clicked, this, &TSettingsForm::acceptFlags);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::optional<ProgramFlags> TSettingsForm::execute(const ProgramFlags& current) {
    showFlags(current);
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    return m_accepted;
}

void TSettingsForm::showFlags(const ProgramFlags& current) {
    m_accepted.reset();
    cbAllowMultiple->setChecked(current.AllowMultiple);
    cbAutorun->setChecked(current.Autorun);
}

void TSettingsForm::acceptFlags() {
    m_accepted = ProgramFlags{cbAllowMultiple->isChecked(), cbAutorun->isChecked()};
    accept();
}
