#pragma once

#include "web/webconfig.h"

#include <QDate>
#include <QString>

#include <functional>
#include <memory>

// kdm-web's server: the pages of the central database over HTTP, or HTTPS with its own users
// (WebConfig). Requests are served by a pool of threads (cpp-httplib's), each reading the database
// through a CentralReader of its own, kept from one request to the next; every reading is one
// read-only transaction within the configured statement timeout.
//
// Safety: every parameter is checked (periodchoice.h) and every query parameterised (the reader);
// bad input gets a Russian page with status 400, a database that fails one with 503 (the reason
// goes to the log only); static files come only from the program's folder; every response carries
// a content security policy that allows no script, no framing and no sniffing. With users, every
// page but the login asks for a session (cookie HttpOnly, Secure, SameSite=Strict); failed logins
// are slowed per address (LoginThrottle) and the slow password checks run two at a time.
class WebServer {
public:
    struct Seams {
        std::function<QDate()> today; // the day "Сегодня" shows; the local date when unset
        std::function<void(const QString&)> log; // a line for the log (English); stderr when unset
    };

    // staticFolder: the folder of kdm-web.css and the other files under /static/.
    WebServer(WebConfig config, QString staticFolder, Seams seams = {});
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Reads the users, loads the certificate, binds the address and serves on threads of its own.
    // Empty on success, else why not (English).
    QString start();
    // Stops taking requests and waits for those under way.
    void stop();
    // The port bound (the configured one, or the one chosen for port 0).
    int port() const;

    // The session cookie's name.
    static constexpr const char* SessionCookie = "kdm_session";
    // How often "Сегодня" loads itself again.
    static constexpr int TodayRefreshSeconds = 30;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};
