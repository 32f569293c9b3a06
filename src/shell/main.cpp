#include "base/appsettings.h"
#include "base/standardbuttontexts.h"
#include "platform/processend.h"
#include "platform/singleinstance.h"
#include "platform/terminationsignals.h"
#include "shell/appinfo.h"
#include "shell/programcore.h"
#include "shell/programpaths.h"
#include "shell/programwindows.h"
#include "shell/qttexts.h"
#include "shell/tmainform.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTranslator>

#include <memory>

namespace {

// The program's whole life; every object of it is destroyed when this returns.
int runProgram(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KDM"));
    QApplication::setApplicationVersion(AppInfo::Version);
    QApplication::setQuitOnLastWindowClosed(false);

    // Every text of the program is Russian: Qt's own buttons and dialogs (message boxes, preview,
    // page setup, file dialog) follow where Qt's translations are found. The
    // standard buttons are the program's own in any case, with the "ОК" of its dialogs; the
    // translator installed last is asked first.
    QTranslator qtTexts;
    if (loadQtRussianTexts(qtTexts, QApplication::applicationDirPath()))
        QApplication::installTranslator(&qtTexts);
    StandardButtonTexts buttonTexts;
    QApplication::installTranslator(&buttonTexts);

    // SIGTERM and SIGINT close whatever is on screen in order, from the first moment on.
    TerminationSignals termination;

    const ProgramPaths paths =
        resolveProgramPaths(QApplication::applicationFilePath(),
                            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));

    const bool allowMultiple = readAllowMultiple(paths.IniFileName);
    SingleInstanceGuard guard(QDir::tempPath());
    if (!guard.acquire() && !allowMultiple) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Ошибка запуска"),
                        QStringLiteral("Программа уже запущена"), QMessageBox::Ok);
        QObject::connect(&termination, &TerminationSignals::terminationRequested, &box,
                         &QDialog::reject);
        qWarning("KDM: another instance is running");
        box.exec();
        return 0;
    }

    // The seven windows: the main window, then the others in their order.
    auto mainForm = std::make_unique<TMainForm>(paths);
    if (const QString error = mainForm->initialise(); !error.isEmpty()) {
        // Nothing runs: no timer, no poll, the port unopened. The box says why; closing it (or a
        // termination signal) ends the program.
        qWarning("KDM: %s", qUtf8Printable(error));
        QMessageBox box(QMessageBox::Critical, AppInfo::Title, error, QMessageBox::Ok);
        QObject::connect(&termination, &TerminationSignals::terminationRequested, &box,
                         &QDialog::reject);
        box.exec();
        mainForm->access().closeProgram();
        return 0;
    }
    createProgramWindows(*mainForm);

    // A second signal while the close waits on a message box ends the program at once.
    QObject::connect(&termination, &TerminationSignals::terminationRequested, mainForm.get(),
                     [form = mainForm.get()] {
                         if (form->isClosed())
                             QApplication::exit(0);
                         else
                             form->close();
                     });

    mainForm->show();
    QApplication::exec();
    return 0;
}

} // namespace

// The program ignores its command line and ends with exit code 0 in every case.
int main(int argc, char* argv[]) {
    endProcess(runProgram(argc, argv));
}
