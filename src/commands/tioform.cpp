#include "commands/tioform.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>

namespace {

QString lampStyle(bool on, bool stale) {
    // A lamp that is no longer current keeps its colour, faded, inside a dashed outline.
    const QString fill = on ? (stale ? QStringLiteral("#F4B0B0") : QStringLiteral("#FF0000"))
                            : QStringLiteral("palette(button)");
    return QStringLiteral("QFrame { background: %1; border: 1px %2 palette(dark); "
                          "border-radius: 3px; }")
        .arg(fill, stale ? QStringLiteral("dashed") : QStringLiteral("solid"));
}

void addLamps(QGroupBox* group, int firstShape) {
    for (int k = 1; k <= 8; ++k) {
        auto* lamp = new QFrame(group);
        lamp->setObjectName(QStringLiteral("Shape%1").arg(firstShape + k - 1));
        lamp->setProperty("lamp", true); // told to assistive tools as a text, its state in its name
        lamp->setGeometry(128 - 16 * (k - 1), 24, 10, 10);
        lamp->setToolTip(QString::number(k));
        lamp->setStyleSheet(lampStyle(false, false));
    }
}

} // namespace

TIOForm::TIOForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("IOForm"));
    setWindowTitle(QStringLiteral("Состояние входов/выходов"));
    setFixedSize(169, 120);
    setModal(false);

    auto* inputs = new QGroupBox(QStringLiteral("Входы"), this);
    inputs->setObjectName(QStringLiteral("gbInputs"));
    inputs->setGeometry(8, 4, 153, 52);
    addLamps(inputs, 1);
    m_rows[0] = {inputs, inputs->title(), QStringLiteral("Вход %1"), 1};

    auto* outputs = new QGroupBox(QStringLiteral("Выходы"), this);
    outputs->setObjectName(QStringLiteral("gbOutputs"));
    outputs->setGeometry(8, 62, 153, 52);
    addLamps(outputs, 9);
    m_rows[1] = {outputs, outputs->title(), QStringLiteral("Выход %1"), 9};
    // Nothing has been read yet: a row is current only after a reply of its own.
    markStale();
}

void TIOForm::ShowInputs(quint8 InputBits) {
    m_rows[0].bits = InputBits;
    m_rows[0].stale = false;
    showRow(m_rows[0]);
}

void TIOForm::ShowOutputs(quint8 OutputBits) {
    m_rows[1].bits = OutputBits;
    m_rows[1].stale = false;
    showRow(m_rows[1]);
}

void TIOForm::markStale() {
    for (Row& row : m_rows) {
        row.stale = true;
        showRow(row);
    }
}

void TIOForm::showRow(Row& row) {
    row.group->setTitle(row.stale ? row.title + QStringLiteral(" (устарело)") : row.title);
    for (int k = 1; k <= 8; ++k) {
        auto* lamp = findChild<QFrame*>(QStringLiteral("Shape%1").arg(row.firstShape + k - 1));
        if (!lamp)
            continue;
        const bool on = row.bits & (1u << (k - 1));
        lamp->setStyleSheet(lampStyle(on, row.stale));
        // What a screen reader reads: the lamp and its state, as the colour shows them.
        lamp->setAccessibleName(row.lampName.arg(k) +
                                (on ? QStringLiteral(": включен") : QStringLiteral(": выключен")) +
                                (row.stale ? QStringLiteral(", устарело") : QString()));
    }
}

void TIOForm::reject() {
    close();
}

void TIOForm::closeEvent(QCloseEvent* event) {
    emit closedByOperator();
    hide();
    event->ignore();
}
