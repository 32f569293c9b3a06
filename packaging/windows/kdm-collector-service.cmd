@echo off
rem Registers or removes the collector service of one line for the KDM in this folder, as the
rem installer's component "Служба сбора данных" does. Run it as administrator:
rem   kdm-collector-service.cmd install [line]   the service kdm-collector-<line>, started with
rem                                               Windows and now, restarted after a failure; its
rem                                               data in %ProgramData%\KDM\<line> (line1 if none)
rem   kdm-collector-service.cmd remove [line]    stops and deletes it; the data stays
rem The file is UTF-8: the code page switched first, the service's display name reads right.
chcp 65001 >nul
setlocal
set "action=%~1"
set "line=%~2"
if "%line%"=="" set "line=line1"
set "name=kdm-collector-%line%"
if /i "%action%"=="install" goto install
if /i "%action%"=="remove" goto remove
echo usage: %~nx0 install^|remove [line]
exit /b 2

:install
if not exist "%ProgramData%\KDM\%line%" mkdir "%ProgramData%\KDM\%line%"
rem The windows of the interactive users read the table beside the collector; only it writes.
icacls "%ProgramData%\KDM\%line%" /grant *S-1-5-4:(OI)(CI)RX >nul
rem The roles' groups (kept when they exist): operate the line, administer it.
net localgroup kdm-operators /add /comment:"KDM: operate the lines" >nul 2>&1
net localgroup kdm-admins /add /comment:"KDM: administer the lines" >nul 2>&1
rem The manager expands %%ProgramData%% when it starts the service.
sc create "%name%" binPath= "\"%~dp0kdm-collector.exe\" --service %name% --data \"%%ProgramData%%\KDM\%line%\"" start= auto DisplayName= "KDM — сбор данных (%line%)"
if errorlevel 1 exit /b 1
sc description "%name%" "Опрос терминала РД-718/24К линии %line% и запись отвесов без окна программы" >nul
sc failure "%name%" reset= 86400 actions= restart/5000/restart/5000/restart/60000 >nul
sc failureflag "%name%" 1 >nul
sc start "%name%"
exit /b 0

:remove
sc query "%name%" >nul 2>&1
if errorlevel 1 exit /b 0
sc stop "%name%" >nul
rem The collector stores what it holds and closes its line first: up to a minute.
set tries=0
:wait
sc query "%name%" | find "STOPPED" >nul
if not errorlevel 1 goto stopped
set /a tries+=1
if %tries% geq 60 goto stopped
ping -n 2 127.0.0.1 >nul
goto wait
:stopped
sc delete "%name%"
