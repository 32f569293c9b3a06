#pragma once

#include "central/centralsettings.h"

#include <QString>
#include <QStringList>

// What kdm-web is told by its one configuration file (an INI file, /etc/kdm-web/web.ini when
// installed): section [Central] names the central database as a station's does (Host, Port,
// Database, User, SslMode; the password in libpq's password file), section [Web] the rest:
//
//   Listen=127.0.0.1:8718        address and port; another address than the machine's own
//                                 (127.x.x.x, ::1, localhost) only with TLS and users
//   Certificate=, Key=           TLS: the certificate (PEM, its chain after it) and its key
//   Users=                       the users file (kdm-web --add-user NAME); set: every page asks
//                                 for a login, which needs TLS
//   SessionMinutes=480           a login lasts this long without a request
//   StatementSeconds=5           no reading of the database takes longer
//   Threads=16                   requests served at once
struct WebConfig {
    CentralSettings central;
    QString listenHost = QStringLiteral("127.0.0.1");
    int listenPort = 8718;
    QString certificateFile;
    QString keyFile;
    QString usersFile;
    int sessionMinutes = 480;
    int statementSeconds = 5;
    int threads = 16;

    bool tls() const { return !certificateFile.isEmpty(); }
    bool loginRequired() const { return !usersFile.isEmpty(); }
    // What keeps this configuration from being served safely, in English for the log (one line
    // each); empty when nothing does.
    QStringList problems() const;
};

// Whether `host` is an address of this machine only (127.0.0.0/8, ::1, localhost).
bool isLoopbackHost(const QString& host);

struct WebConfigRead {
    WebConfig config;
    QStringList problems; // the file's own faults and those of problems()
    bool ok() const { return problems.isEmpty(); }
};

// Reads the file; a missing or unreadable file is a problem, a value out of range keeps its
// default and is told.
WebConfigRead readWebConfig(const QString& fileName);
