#pragma once

#include <QLoggingCategory>

// Diagnostics of the forwarding to the central database: what its event log lines say, when the
// state of the link changes.
Q_DECLARE_LOGGING_CATEGORY(lcCentral)
