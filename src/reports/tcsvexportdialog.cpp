#include "reports/tcsvexportdialog.h"

#include "reports/tdatepicker.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>

#include <algorithm>

TCsvExportDialog::TCsvExportDialog(QWidget* parent)
    : QDialog(parent)
    , dtpFrom(new TDatePicker(QStringLiteral("dtpFrom"), this))
    , dtpTo(new TDatePicker(QStringLiteral("dtpTo"), this))
    , cbComponent(new QComboBox(this)) {
    setObjectName(QStringLiteral("CsvExportDialog"));
    setWindowTitle(QStringLiteral("Экспорт в CSV"));
    cbComponent->setObjectName(QStringLiteral("cbComponent"));
    cbComponent->addItem(QStringLiteral("Все"), 0);
    for (int component = 1; component <= 16; ++component)
        cbComponent->addItem(QString::number(component), component);

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Дата сохранения с"), dtpFrom);
    form->addRow(QStringLiteral("по"), dtpTo);
    form->addRow(QStringLiteral("Компонент"), cbComponent);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TCsvExportDialog::setRange(const WeighingsRange& range) {
    dtpFrom->setDate(range.from);
    dtpTo->setDate(range.to);
    const int index = cbComponent->findData(range.component);
    cbComponent->setCurrentIndex(index >= 0 ? index : 0);
}

WeighingsRange TCsvExportDialog::range() const {
    const QDate from = dtpFrom->date();
    const QDate to = dtpTo->date();
    return {std::min(from, to), std::max(from, to), cbComponent->currentData().toInt()};
}

std::optional<WeighingsRange> TCsvExportDialog::ask(QWidget* parent, const WeighingsRange& preset) {
    TCsvExportDialog dialog(parent);
    dialog.setRange(preset);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.range();
}
