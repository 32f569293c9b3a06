#include "shell/programwindows.h"

#include "commands/tformbuttonssetup.h"
#include "commands/tioform.h"
#include "link/tcomportsettingsform.h"
#include "shell/programaccessible.h"
#include "shell/taboutbox.h"
#include "shell/tconsoleform.h"
#include "shell/tmainform.h"
#include "shell/tsettingsform.h"

void createProgramWindows(TMainForm& mainForm) {
    installProgramAccessibility();
    auto* consoleForm = new TConsoleForm(mainForm.showConsoleAction(), &mainForm);
    mainForm.setConsoleForm(consoleForm);
    consoleForm->placeAtStart(mainForm.access().consoleBounds());
    mainForm.setPortSettingsForm(new TCOMportSettingsForm(&mainForm));
    mainForm.setButtonsSetupForm(new TFormButtonsSetup(mainForm.toolBarIcons(), &mainForm));
    auto* aboutBox = new TAboutBox(&mainForm);
    aboutBox->setLicencesFile(mainForm.access().paths().licencesFile);
    mainForm.setAboutBox(aboutBox);
    mainForm.setSettingsForm(new TSettingsForm(&mainForm));
    mainForm.setIOForm(new TIOForm(&mainForm));
}
