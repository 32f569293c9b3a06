; The Windows installer of KDM, made by scripts/windows-package with makensis from the folder it
; stages (STAGE: the program, its DLLs and plugins, the guide). Installed under Program Files, the
; program keeps kdm.ini, db\ and log.txt in the user's own data folder (the marker "installed"
; beside it says so), so the uninstaller removes the program and never the user's table.
; A 64-bit installer for the 64-bit program (and for Wine without its 32-bit half).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define PRODUCT "KDM"
; The menu entry is a file name: no "/" of the terminal's name in it.
!define MENU_NAME "KDM — просмотр отвесов и компонентов"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KDM"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\KDM"
ShowInstDetails show

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductName" "KDM"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка KDM ${VERSION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "CompanyName" "KDM developers"
VIAddVersionKey /LANG=1049 "LegalCopyright" "2026, KDM developers"

!include "MUI2.nsh"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Function .onInit
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "KDM"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  ; Beside the program: it is installed, its files go to the user's data folder.
  FileOpen $0 "$INSTDIR\installed" w
  FileClose $0
  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\${MENU_NAME}.lnk" "$INSTDIR\kdm.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${MENU_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "KDM developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kdm.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${MENU_NAME}.lnk"
  ; A removed program must not be started at the next logon.
  DeleteRegValue HKLM "Software\Microsoft\Windows\CurrentVersion\Run" "KDM"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Only what the installer put there: the user's kdm.ini, db\ and log.txt live in the user's
  ; data folder and stay; so does anything else found in the program's folder.
  !include "${FILELIST}"
  Delete "$INSTDIR\installed"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
