#include "link/tupdownedit.h"

#include "link/portsettingsinput.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace {

// A key that types a character other than a digit; Backspace counts as one.
bool typesNonDigit(const QKeyEvent* event) {
    if (event->key() == Qt::Key_Backspace)
        return true;
    const QString text = event->text();
    return !text.isEmpty() && text.front().isPrint() &&
           !(text.front() >= u'0' && text.front() <= u'9');
}

} // namespace

TUpDownEdit::TUpDownEdit(const QString& editName, QWidget* parent)
    : QAbstractSpinBox(parent) {
    lineEdit()->setObjectName(editName);
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setWrapping(false);
    setKeyboardTracking(true);
}

void TUpDownEdit::stepBy(int steps) {
    m_position = PortSettingsInput::stepSendInterval(lineEdit()->text(), m_position, steps);
    lineEdit()->setText(QString::number(m_position));
}

QAbstractSpinBox::StepEnabled TUpDownEdit::stepEnabled() const {
    return StepUpEnabled | StepDownEnabled;
}

QValidator::State TUpDownEdit::validate(QString&, int&) const {
    return QValidator::Acceptable;
}

void TUpDownEdit::keyPressEvent(QKeyEvent* event) {
    if (typesNonDigit(event)) {
        event->accept();
        return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}
