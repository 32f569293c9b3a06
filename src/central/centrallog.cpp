#include "central/centrallog.h"

Q_LOGGING_CATEGORY(lcCentral, "kdm.central", QtInfoMsg)
