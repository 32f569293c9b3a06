#pragma once

// The main window with its other windows made as the program makes them, in a temporary program
// folder, and what widget tests need to drive it: a modal dialog handled from the event loop, a
// named child, a click on a check box's label.

#include "commands/tformbuttonssetup.h"
#include "commands/tioform.h"
#include "link/tcomportsettingsform.h"
#include "shell/taboutbox.h"
#include "shell/tmainform.h"
#include "shell/tsettingsform.h"
#include "support/faketerminalline.h"
#include "support/pollcycle_fakes.h"
#include "support/programfolder.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <functional>
#include <memory>

// Runs `step` on the modal dialog named `name` as soon as it is up, from the event loop; the step
// must close the dialog.
inline void whenModal(const QString& name, std::function<void(QDialog&)> step) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, name, step] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != name)
            return;
        timer->stop();
        timer->deleteLater();
        step(*dialog);
    });
    timer->start();
}

// Closing the main window ends the application (QApplication::exit): every event loop started
// afterwards, a modal dialog's or a box's, would return at once. A short exec() clears that; call
// it after each test that closed a main window.
inline void clearApplicationExit() {
    QTimer::singleShot(0, qApp, [] { QApplication::exit(0); });
    QApplication::exec();
}

// The core's seams for a window on a fake port and fake timers, its log dropped.
inline ProgramCoreSeams fakeLineSeams(FakeTerminalLine& port, FakePollTimers& timers) {
    ProgramCoreSeams seams;
    seams.writeLog = [](const QString&) {};
    seams.port = &port;
    seams.timers = &timers;
    return seams;
}

template <typename T> T* child(QWidget& parent, const char* name) {
    return parent.findChild<T*>(QString::fromLatin1(name));
}

// A click where an operator clicks a check box: on its label's start.
inline void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(6, widget->height() / 2));
}

class MainWindowRig {
public:
    // `ini`: the configuration file's text. `seams` replace clock, log, port or timers.
    MainWindowRig(const QByteArray& ini, ProgramCoreSeams seams) {
        QFile file(iniFile());
        if (file.open(QIODevice::WriteOnly))
            file.write(ini);
        form = std::make_unique<TMainForm>(dir.paths(), seams);
        form->setPortSettingsForm(new TCOMportSettingsForm(form.get()));
        form->setButtonsSetupForm(new TFormButtonsSetup(form->toolBarIcons(), form.get()));
        form->setAboutBox(new TAboutBox(form.get()));
        form->setSettingsForm(new TSettingsForm(form.get()));
        form->setIOForm(new TIOForm(form.get()));
    }
    ~MainWindowRig() {
        if (form)
            form->close();
    }

    QString iniFile() const { return dir.iniFile(); }

    // The start-up; true once the window is on screen.
    bool start() {
        if (!form->initialise().isEmpty())
            return false;
        form->show();
        return QTest::qWaitForWindowExposed(form.get());
    }

    QAction* action(const char* name) const {
        return form->findChild<QAction*>(QString::fromLatin1(name));
    }
    QWidget* toolButton(const char* name) const {
        return form->findChild<QToolBar*>(QStringLiteral("toolBar"))->widgetForAction(action(name));
    }

    ProgramFolder dir;
    std::unique_ptr<TMainForm> form;
};
