#pragma once

#include <QString>

// kdm-web's configuration file when neither --config nor KDM_WEB_CONFIG names one:
// "/etc/kdm-web/web.ini" on Linux, "%ProgramData%\KDM\web\web.ini" on Windows (the installer puts
// it there, readable by the service and the administrators only).
QString webDefaultConfigFile();
