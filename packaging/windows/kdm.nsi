; The Windows installer of KDM, made by scripts/windows-package with makensis from the folder it
; stages (STAGE: the program, its DLLs and plugins, the guide). Installed under Program Files, the
; program keeps kdm.ini, db\ and log.txt in the user's own data folder (the marker "installed"
; beside it says so), so the uninstaller removes the program and never the user's table.
;
; The optional component "Служба сбора данных" registers the collector of one line as a Windows
; service (kdm-collector-<line>, started with Windows, restarted after a failure), its data in
; %ProgramData%\KDM\<line>. A silent install takes it with /SERVICE, the line with /LINE=<name>
; (default line1). The uninstaller stops and deletes every service the installer registered
; (listed under the uninstall key) and leaves their data.
;
; The optional component "Страницы для руководителей (kdm-web)" registers kdm-web as the service
; kdm-web, started by hand until its configuration (%ProgramData%\KDM\web\web.ini, copied from
; the example once) names the central database: then "sc config kdm-web start= auto" and
; "sc start kdm-web". A silent install takes it with /WEB.
; A 64-bit installer for the 64-bit program (and for Wine without its 32-bit half).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define PRODUCT "KDM"
; The menu entry is a file name: no "/" of the terminal's name in it.
!define MENU_NAME "KDM — просмотр отвесов и компонентов"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KDM"
; The services this installer registered: one value per service name, its line as the data.
!define SERVICES_KEY "${UNINSTALL_KEY}\Services"
!define SERVICE_PREFIX "kdm-collector-"
!define DEFAULT_LINE "line1"
!define WEB_SERVICE "kdm-web"

!include "StrFunc.nsh"
${StrStr}
${UnStrStr}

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
!include "nsDialogs.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

Var Line      ; the line whose collector the service component registers
Var LineField ; its field on the line's page

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
Page custom LinePage LinePageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

; The line's name becomes a service name and a folder name: letters, digits, "-" and "_" only.
; Sets $R9 to 1 when $Line is such a name, else 0.
Function CheckLine
  StrCpy $R9 0
  StrLen $R1 $Line
  ${If} $R1 == 0
  ${OrIf} $R1 > 64
    Return
  ${EndIf}
  StrCpy $R2 0
  ${Do}
    StrCpy $R3 $Line 1 $R2
    ${IfThen} $R3 == "" ${|} ${Break} ${|}
    StrCpy $R4 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"
    StrCpy $R5 0
    ${Do}
      StrCpy $R6 $R4 1 $R5
      ${IfThen} $R6 == "" ${|} Return ${|}
      ; StrCmp compares without case, so the letters' cases need no second look.
      ${IfThen} $R6 == $R3 ${|} ${Break} ${|}
      IntOp $R5 $R5 + 1
    ${Loop}
    IntOp $R2 $R2 + 1
  ${Loop}
  StrCpy $R9 1
FunctionEnd

; sc.exe of the system, waiting for it; its exit code in $0.
!macro Sc ARGS
  nsExec::ExecToLog '"$SYSDIR\sc.exe" ${ARGS}'
  Pop $0
!macroend

; Stops the service named in $R0 and waits (up to a minute) until the manager says it has
; stopped: the collector stores what it holds and closes its line first, and its files cannot be
; replaced or removed while it runs.
!macro StopService UN
Function ${UN}StopService
  nsExec::ExecToLog '"$SYSDIR\sc.exe" stop "$R0"'
  Pop $0
  StrCpy $R1 0
  ${Do}
    nsExec::ExecToStack '"$SYSDIR\sc.exe" query "$R0"'
    Pop $0
    Pop $R2
    ; Gone, or stopped.
    ${If} $0 != 0
      Return
    ${EndIf}
    !if "${UN}" == "un."
      ${UnStrStr} $R3 $R2 "STOPPED"
    !else
      ${StrStr} $R3 $R2 "STOPPED"
    !endif
    ${IfThen} $R3 != "" ${|} Return ${|}
    ${IfThen} $R1 >= 60 ${|} Return ${|}
    Sleep 1000
    IntOp $R1 $R1 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro StopService ""
!insertmacro StopService "un."

; Every service the installer registered, stopped before its files are replaced.
Function StopRegisteredServices
  StrCpy $R8 0
  ${Do}
    EnumRegValue $R0 HKLM "${SERVICES_KEY}" $R8
    ${IfThen} $R0 == "" ${|} ${Break} ${|}
    Call StopService
    IntOp $R8 $R8 + 1
  ${Loop}
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "KDM" SecProgram
  SectionIn RO
  SetShellVarContext all
  Call StopRegisteredServices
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

Section /o "Служба сбора данных" SecService
  SetShellVarContext all
  Call CheckLine
  ${If} $R9 != 1
    DetailPrint "Служба не зарегистрирована: недопустимое имя линии «$Line»"
    Return
  ${EndIf}
  StrCpy $R0 "${SERVICE_PREFIX}$Line"
  ; The roles' groups: a person joins kdm-operators to operate the line's collection and buttons,
  ; kdm-admins to set it up and delete weighings (Administrators and the service's account
  ; administer too). Groups made by an earlier install are kept as they are.
  nsExec::ExecToLog '"$SYSDIR\net.exe" localgroup kdm-operators /add /comment:"KDM: operate the lines"'
  Pop $0
  nsExec::ExecToLog '"$SYSDIR\net.exe" localgroup kdm-admins /add /comment:"KDM: administer the lines"'
  Pop $0
  ; The line's data folder; the interactive users may read it, as the members of group kdm do on
  ; Linux: their windows read the table beside the collector, and only the collector writes it.
  CreateDirectory "$APPDATA\KDM\$Line"
  nsExec::ExecToLog 'icacls "$APPDATA\KDM\$Line" /grant *S-1-5-4:(OI)(CI)RX'
  Pop $0
  ; The service's command line takes %ProgramData% as it is: the manager expands it when it
  ; starts the service. Its quotes are escaped (\") for sc's own command line.
  StrCpy $R1 '\"$INSTDIR\kdm-collector.exe\" --service $R0 --data \"%ProgramData%\KDM\$Line\"'
  nsExec::ExecToLog '"$SYSDIR\sc.exe" query "$R0"'
  Pop $0
  ${If} $0 == 0
    ; Registered by an earlier install: its command line points at this one.
    !insertmacro Sc 'config "$R0" binPath= "$R1" start= auto DisplayName= "KDM — сбор данных ($Line)"'
  ${Else}
    !insertmacro Sc 'create "$R0" binPath= "$R1" start= auto DisplayName= "KDM — сбор данных ($Line)"'
  ${EndIf}
  ${If} $0 != 0
    DetailPrint "Служба $R0 не зарегистрирована (sc: $0)"
    Return
  ${EndIf}
  !insertmacro Sc 'description "$R0" "Опрос терминала РД-718/24К линии $Line и запись отвесов без окна программы"'
  ; Restarted after a failure: 5 s after the first two, a minute after the next ones in a day.
  !insertmacro Sc 'failure "$R0" reset= 86400 actions= restart/5000/restart/5000/restart/60000'
  ; A stop with an error code counts as a failure too (the collector reports one when it cannot
  ; start, for instance while another collector holds its folder).
  !insertmacro Sc 'failureflag "$R0" 1'
  WriteRegStr HKLM "${SERVICES_KEY}" "$R0" "$Line"
SectionEnd

Section /o "Страницы для руководителей (kdm-web)" SecWeb
  SetShellVarContext all
  ; Its folder: the configuration, libpq's password file (pgpass), the users and the certificate.
  ; Read by the service (LocalService) and the administrators, changed by the administrators.
  CreateDirectory "$APPDATA\KDM\web"
  nsExec::ExecToLog 'icacls "$APPDATA\KDM\web" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-19:(OI)(CI)RX'
  Pop $0
  ; An existing configuration is the administrator's: never replaced.
  ${IfNot} ${FileExists} "$APPDATA\KDM\web\web.ini"
    CopyFiles /SILENT "$INSTDIR\web\web.ini.example" "$APPDATA\KDM\web\web.ini"
  ${EndIf}
  StrCpy $R0 "${WEB_SERVICE}"
  StrCpy $R1 '\"$INSTDIR\kdm-web.exe\" --service $R0 --config \"%ProgramData%\KDM\web\web.ini\"'
  nsExec::ExecToLog '"$SYSDIR\sc.exe" query "$R0"'
  Pop $0
  ${If} $0 == 0
    ; Registered by an earlier install: its command line points at this one, its start type
    ; stays what the administrator made it.
    !insertmacro Sc 'config "$R0" binPath= "$R1" DisplayName= "KDM — страницы для руководителей"'
  ${Else}
    !insertmacro Sc 'create "$R0" binPath= "$R1" start= demand obj= "NT AUTHORITY\LocalService" DisplayName= "KDM — страницы для руководителей"'
  ${EndIf}
  ${If} $0 != 0
    DetailPrint "Служба $R0 не зарегистрирована (sc: $0)"
    Return
  ${EndIf}
  !insertmacro Sc 'description "$R0" "Страницы центральной базы отвесов для браузера, только для чтения"'
  !insertmacro Sc 'failure "$R0" reset= 86400 actions= restart/5000/restart/5000/restart/60000'
  !insertmacro Sc 'failureflag "$R0" 1'
  WriteRegStr HKLM "${SERVICES_KEY}" "$R0" "web"
SectionEnd

; The registered services that start with Windows run again (those stopped for the update, and a
; new collector); one started by hand (kdm-web before it is set up) stays as the administrator
; left it.
Section "-StartServices"
  StrCpy $R8 0
  ${Do}
    EnumRegValue $R0 HKLM "${SERVICES_KEY}" $R8
    ${IfThen} $R0 == "" ${|} ${Break} ${|}
    ; The start type as the service manager keeps it: 2, started with Windows.
    ReadRegDWORD $R3 HKLM "SYSTEM\CurrentControlSet\Services\$R0" "Start"
    ${If} $R3 == 2
      !insertmacro Sc 'start "$R0"'
    ${EndIf}
    IntOp $R8 $R8 + 1
  ${Loop}
SectionEnd

; Section indexes are known from here on.
Function .onInit
  SetRegView 64
  StrCpy $Line "${DEFAULT_LINE}"
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/LINE=" $R1
  ${IfNot} ${Errors}
  ${AndIf} $R1 != ""
    StrCpy $Line $R1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/SERVICE" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecService}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/WEB" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecWeb}
  ${EndIf}
FunctionEnd

; The line's page, shown only when the service is chosen.
Function LinePage
  ${IfNot} ${SectionIsSelected} ${SecService}
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Служба сбора данных" "Линия, которую служба будет опрашивать"
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "Имя линии (латинские буквы, цифры, «-» и «_»). Служба будет называться ${SERVICE_PREFIX}<линия>, её данные — в папке %ProgramData%\KDM\<линия>."
  Pop $0
  ${NSD_CreateText} 0 40u 50% 12u $Line
  Pop $LineField
  nsDialogs::Show
FunctionEnd

Function LinePageLeave
  ${NSD_GetText} $LineField $Line
  Call CheckLine
  ${If} $R9 != 1
    MessageBox MB_ICONEXCLAMATION|MB_OK "Имя линии может состоять только из латинских букв, цифр, «-» и «_»."
    Abort
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  ; The services first: a running collector holds the program's files. Their data stays.
  StrCpy $R8 0
  ${Do}
    EnumRegValue $R0 HKLM "${SERVICES_KEY}" $R8
    ${IfThen} $R0 == "" ${|} ${Break} ${|}
    Call un.StopService
    nsExec::ExecToLog '"$SYSDIR\sc.exe" delete "$R0"'
    Pop $0
    IntOp $R8 $R8 + 1
  ${Loop}
  DeleteRegKey HKLM "${SERVICES_KEY}"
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
