#pragma once

#include <QAbstractSpinBox>

class QLineEdit;

// An edit with up-down arrows that keeps whatever the operator types (an empty field too, which
// the dialog then refuses), as the request interval's field always was: only digits can be typed,
// Backspace included among the keys it discards, while Delete, the cursor keys, the arrow buttons,
// Up and Down still work. The arrows step the number within a range, without wrapping round.
class TUpDownEdit : public QAbstractSpinBox {
    Q_OBJECT

public:
    // The edit inside is named `editName`; the arrows carry this widget's own object name.
    TUpDownEdit(const QString& editName, QWidget* parent = nullptr);

    QLineEdit* edit() const { return lineEdit(); }
    void setPosition(qint32 position) { m_position = position; }

    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString& input, int& pos) const override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    qint32 m_position = 0;
};
