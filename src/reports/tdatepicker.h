#pragma once

#include <QDateEdit>

// A date picker as the program's filters have it: the date only, in the system's short form, with
// a drop-down calendar.
class TDatePicker : public QDateEdit {
    Q_OBJECT

public:
    explicit TDatePicker(const QString& objectName, QWidget* parent = nullptr);
};
