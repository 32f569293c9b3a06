#pragma once

#include "weighings/periodreader.h"

#include <QDialog>

#include <optional>

class QComboBox;
class TDatePicker;

// "Экспорт в CSV": the storing dates from and to, and the component (one or all), of the
// weighings to export.
class TCsvExportDialog : public QDialog {
    Q_OBJECT

public:
    explicit TCsvExportDialog(QWidget* parent = nullptr);

    void setRange(const WeighingsRange& range);
    // The range chosen, the earlier date first whichever way the operator set them.
    WeighingsRange range() const;

    // Shows the dialog preset with `preset`; the range on OK, nothing on Cancel.
    static std::optional<WeighingsRange> ask(QWidget* parent, const WeighingsRange& preset);

private:
    TDatePicker* dtpFrom;
    TDatePicker* dtpTo;
    QComboBox* cbComponent;
};
