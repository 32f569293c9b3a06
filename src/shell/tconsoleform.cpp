#include "shell/tconsoleform.h"

#include <QAction>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

TConsoleForm::TConsoleForm(QAction* showConsole, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_showConsole(showConsole)
    , exchangeLog(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("ConsoleForm"));
    setWindowTitle(QStringLiteral("MODBUS interface"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/console")));

    exchangeLog->setObjectName(QStringLiteral("exchangeLog"));
    exchangeLog->setAccessibleName(QStringLiteral("Кадры обмена с терминалом"));
    exchangeLog->setReadOnly(true);
    exchangeLog->setMaximumBlockCount(MaxLines);
    exchangeLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    exchangeLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    exchangeLog->setUndoRedoEnabled(false);
    QFont font(QStringLiteral("MS Sans Serif"), 8);
    font.setBold(true);
    exchangeLog->setFont(font);
    exchangeLog->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: black; color: #00FF00; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(exchangeLog);
}

void TConsoleForm::placeAtStart(const WindowBounds& bounds) {
    setVisible(m_showConsole->isChecked());
    move(bounds.Left, bounds.Top);
    resize(bounds.Width, bounds.Height);
}

void TConsoleForm::followShowEntry() {
    setVisible(m_showConsole->isChecked());
}

void TConsoleForm::appendLine(const QString& line) {
    exchangeLog->appendPlainText(line);
    // Follow the traffic: the caret goes after the new text and the view scrolls to it.
    exchangeLog->moveCursor(QTextCursor::End);
    exchangeLog->verticalScrollBar()->setValue(exchangeLog->verticalScrollBar()->maximum());
}

QStringList TConsoleForm::lines() const {
    return exchangeLog->toPlainText().split(QLatin1Char('\n'));
}

WindowBounds TConsoleForm::bounds() const {
    return {y(), x(), width(), height()};
}

void TConsoleForm::closeEvent(QCloseEvent* event) {
    // Closing only hides the console; its lines stay and it goes on receiving new ones.
    m_showConsole->setChecked(false);
    hide();
    event->ignore();
}
