#pragma once

#include <QDialog>

#include <array>

class QFrame;
class QGroupBox;

// The states of the terminal's eight inputs and eight outputs as two rows of lamps, read while the
// window is open. Lamp 1 is the rightmost, so a row reads like the bits of a byte.
class TIOForm : public QDialog {
    Q_OBJECT

public:
    explicit TIOForm(QWidget* parent = nullptr);

    void ShowInputs(quint8 InputBits);
    void ShowOutputs(quint8 OutputBits);

    // Esc closes the window as its close box does.
    void reject() override;
    // The lamps are no longer current (the link is down, collection stopped, the reads ended):
    // both rows show their last states faded, and their titles say so, until each row is read
    // again. A new window starts so, as nothing has been read yet.
    void markStale();
    bool inputsStale() const { return m_rows[0].stale; }
    bool outputsStale() const { return m_rows[1].stale; }

signals:
    // The window was closed by its close box or Esc: the menu item "Состояние входов/выходов"
    // unticks, which also ends the reads of the coils and inputs.
    void closedByOperator();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Row {
        QGroupBox* group = nullptr;
        QString title;
        QString lampName;   // lamp k of the row, as a screen reader calls it ("Вход %1")
        int firstShape = 1; // lamps "Shape<firstShape>".."Shape<firstShape + 7>"
        quint8 bits = 0;
        bool stale = false;
    };
    void showRow(Row& row);

    std::array<Row, 2> m_rows; // the inputs, then the outputs
};
