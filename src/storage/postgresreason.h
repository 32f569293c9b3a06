#pragma once

#include <QString>

// The reason a PostgreSQL call failed, told to the operator in Russian: libpq and the server speak
// English ("connection to server at ... failed: Connection refused; Is the server running ..."),
// which follows in brackets for whoever reads on. The log keeps the driver's text alone.
QString postgresOperatorText(const QString& driverText);
