#include "reports/tdatepicker.h"

#include <QLocale>

TDatePicker::TDatePicker(const QString& objectName, QWidget* parent)
    : QDateEdit(parent) {
    setObjectName(objectName);
    setCalendarPopup(true);
    setDisplayFormat(QLocale::system().dateFormat(QLocale::ShortFormat));
}
