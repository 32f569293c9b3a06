#pragma once

#include <QString>
#include <QStringList>

class ProfileFile;

// Section [Central] of the configuration file: whether this station forwards its weighings to the
// central PostgreSQL database, where that is and under which station name. The password is never
// here: libpq reads it from its password file (~/.pgpass, or the file PGPASSFILE names).
struct CentralSettings {
    bool Enabled = false;
    // The server, or several separated by commas (a primary and its standbys), each a name or
    // address with ":port" where its port is not Port ("[addr]:port" for an IPv6 address).
    // libpq tries them in order and keeps the first that takes writes, so a station follows a
    // standby promoted in its primary's place by itself.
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

    struct Server {
        QString host;
        int port = 0; // 0: the text gave none that is valid
        bool operator==(const Server&) const = default;
    };
    // The servers of Host, in order.
    QList<Server> servers() const;
    // libpq's host and port values for them: "db1,db2" and "5432,5433".
    QString libpqHosts() const;
    QString libpqPorts() const;
    // For the log: "db1:5432, db2:5433".
    QString serversText() const;
};

// The password file libpq reads the password from: the file the environment variable PGPASSFILE
// names, else ~/.pgpass (on Windows %APPDATA%\postgresql\pgpass.conf).
QString centralPasswordFile();

// Reads [Central]; a value out of range gives its default.
CentralSettings readCentralSettings(const ProfileFile& file);
void writeCentralSettings(ProfileFile& file, const CentralSettings& settings);
