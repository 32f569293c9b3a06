#pragma once

#include <QString>

// "kdm-collector --verify --data DIR": checks the table of DIR and its trail against their seals
// (AuditVerifier), prints every finding and the totals to standard output (Russian, one line
// each), and gives the check's exit code: 0 clean, 1 changes outside the program found, 2 could
// not check, 3 nothing changed but some rows or records are without a seal.
int runVerifyCommand(const QString& dataFolder, const QString& programFile);
