#include "base/appinfo.h"
#include "base/appsettings.h"
#include "base/standardbuttontexts.h"
#include "collector/collectorfolders.h"
#include "collector/collectorlock.h"
#include "collector/remotecore.h"
#include "platform/collectorplaces.h"
#include "platform/localsocket.h"
#include "platform/processend.h"
#include "platform/singleinstance.h"
#include "platform/terminationsignals.h"
#include "shell/programcore.h"
#include "shell/programpaths.h"
#include "shell/programwindows.h"
#include "shell/qttexts.h"
#include "shell/tmainform.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTranslator>

#include <memory>

namespace {

// The program's whole life; every object of it is destroyed when this returns. Gives the data
// folder of a line the operator chose in "Терминал" (the program starts again on it), or nothing.
struct Restart {
    QString program;
    QString dataFolder;
};

Restart runProgram(int argc, char* argv[]) {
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

    const QString userDataFolder =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const WindowStart start =
        chooseWindowStart(QApplication::applicationFilePath(), userDataFolder,
                          dataFolderArgument(QApplication::arguments()), collectorsRoot());

    // A window attached to a collector collects nothing: several may run (two users, a remote
    // session). One that collects by itself is alone, unless the operator allowed more, and
    // holds its folder's collector lock, so that a collector started meanwhile waits for it. A
    // service's folder is never locked by a window: chooseWindowStart attaches to it.
    SingleInstanceGuard guard(QDir::tempPath());
    CollectorLock collecting(start.paths.programFolder);
    // A collector that took the folder after the look (it starts with the system, say) and
    // already listens: the window attaches to it rather than poll the same line beside it.
    const bool attach =
        start.attach || (collecting.acquire() == FileLock::Outcome::HeldElsewhere &&
                         localChannelExists(localChannelAddress(start.paths.programFolder)));
    const ProgramPaths paths =
        attach ? dataFolderPaths(QApplication::applicationFilePath(), start.paths.programFolder)
               : start.paths;
    if (!attach) {
        const bool allowMultiple = readAllowMultiple(paths.IniFileName);
        if (!guard.acquire() && !allowMultiple) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Ошибка запуска"),
                            QStringLiteral("Программа уже запущена"), QMessageBox::Ok);
            QObject::connect(&termination, &TerminationSignals::terminationRequested, &box,
                             &QDialog::reject);
            qWarning("KDM: another instance is running");
            box.exec();
            return {};
        }
    }

    // The seven windows: the main window, then the others in their order.
    auto mainForm = attach ? std::make_unique<TMainForm>([&](ProgramView& view, QObject* parent) {
        return new RemoteCore(paths, userDataFolder, view, parent);
    })
                           : std::make_unique<TMainForm>(paths);
    if (const QString error = mainForm->initialise(); !error.isEmpty()) {
        // Nothing runs: no timer, no poll, the port unopened. The box says why; closing it (or a
        // termination signal) ends the program.
        qWarning("KDM: %s", qUtf8Printable(error));
        QMessageBox box(QMessageBox::Critical, AppInfo::Title, error, QMessageBox::Ok);
        QObject::connect(&termination, &TerminationSignals::terminationRequested, &box,
                         &QDialog::reject);
        box.exec();
        mainForm->access().closeProgram();
        return {};
    }
    createProgramWindows(*mainForm);
    mainForm->setCollectorList([] { return runningCollectors(collectorsRoot()); });
    QString chosenLine;
    QObject::connect(mainForm.get(), &TMainForm::lineChosen, mainForm.get(),
                     [&chosenLine, form = mainForm.get()](const QString& folder) {
                         chosenLine = folder;
                         form->close();
                     });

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
    return {QApplication::applicationFilePath(), chosenLine};
}

} // namespace

// The program takes one option, "--data DIR" (its data folder), and ends with exit code 0 in
// every case.
int main(int argc, char* argv[]) {
    const Restart restart = runProgram(argc, argv);
    // Started again on the line chosen, once this one has let go of everything.
    if (!restart.dataFolder.isEmpty())
        QProcess::startDetached(restart.program, {QStringLiteral("--data"), restart.dataFolder});
    endProcess(0);
}
