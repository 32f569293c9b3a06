#pragma once

// Closes every message box that comes up, from the event loop, and notes its text and title: for
// widget tests whose steps open boxes (a dialog refusing a field, a box owed to the operator).

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

class BoxCloser : public QObject {
public:
    BoxCloser() {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box && box->isVisible()) {
                    texts.append(box->text());
                    titles.append(box->windowTitle());
                    box->accept();
                }
            }
        });
        m_timer.start();
    }
    QStringList texts;
    QStringList titles;

private:
    QTimer m_timer;
};
