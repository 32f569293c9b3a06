#pragma once

#include <QString>

// The running program as it identifies itself to an auditor: its version and the SHA-256 of its
// executable file, read once when first asked (at start) and the same for the rest of the run,
// whatever happens to the file meanwhile (a package upgrade replaces it under a running service).
struct SoftwareIdentity {
    QString program; // "kdm", "kdm-collector"
    QString version; // "1.0.6.11"
    QString sha256;  // 64 lower-case hexadecimal digits; empty when the file could not be read
    QString path;    // the executable's absolute path

    // "kdm-collector 1.0.6.11, SHA-256 9f86d0...": one line for the trail and the report footers.
    QString text() const;

    // What "О программе" shows of it: the version, then the checksum on a line of its own (a
    // narrow box breaks no 64 digits).
    QString aboutText() const;

    // The running executable's, computed at the first call (QCoreApplication must exist).
    static const SoftwareIdentity& current();
    // The identity of `executable` as `version`; what current() computes, for the tests.
    static SoftwareIdentity of(const QString& executable, const QString& version);
};
