#pragma once

#include <QString>
#include <QStringList>

class ProfileFile;

// Section [Central] of the configuration file: whether this station forwards its weighings to the
// central PostgreSQL database, where that is and under which station name. The password is never
// here: libpq reads it from its password file (~/.pgpass, or the file PGPASSFILE names).
struct CentralSettings {
    bool Enabled = false;
    QString Host;
    int Port = 5432;
    QString Database = QStringLiteral("kdm");
    QString User = QStringLiteral("kdm");
    QString Station;
    // libpq's sslmode: disable, prefer, require, verify-ca or verify-full.
    QString SslMode = QStringLiteral("prefer");

    bool operator==(const CentralSettings&) const = default;

    // The sslmode values offered, weakest first.
    static QStringList sslModes();

    // What keeps these settings from being used, in Russian for the operator; empty when they can
    // be (switched off counts as usable).
    QString problem() const;
};

// The password file libpq reads the password from: the file the environment variable PGPASSFILE
// names, else ~/.pgpass (on Windows %APPDATA%\postgresql\pgpass.conf).
QString centralPasswordFile();

// Reads [Central]; a value out of range gives its default.
CentralSettings readCentralSettings(const ProfileFile& file);
void writeCentralSettings(ProfileFile& file, const CentralSettings& settings);
