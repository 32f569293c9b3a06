#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

// The logins kdm-web keeps in memory (a restart ends them): each a random token of 32 bytes, the
// session cookie's value, with its user and the time of its last request. A session unused for
// its lifetime is gone. Safe to use from the server's threads at once.
class WebSessions {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit WebSessions(std::chrono::minutes lifetime, Clock clock = {});

    // A new session of `user`: its token (URL-safe base64).
    QByteArray open(const QString& user);
    // The user of the session whose token this is, when it is still alive (its lifetime counts
    // from now on again).
    std::optional<QString> user(const QByteArray& token);
    void close(const QByteArray& token);

    // At most this many sessions; the oldest one goes when another is opened.
    static constexpr int MaxSessions = 10000;

private:
    struct Session {
        QString user;
        std::chrono::steady_clock::time_point used;
    };
    std::chrono::steady_clock::time_point now() const;
    void dropExpired();

    std::chrono::minutes m_lifetime;
    Clock m_clock;
    std::mutex m_mutex;
    QHash<QByteArray, Session> m_sessions;
};

// Failed logins slowed by the address they come from: after FreeFailures failures, each further
// attempt from that address is refused without looking at the password until a pause has passed,
// which doubles with every failure after those (from 2 s up to 15 minutes). A login that succeeds
// forgets the address's failures; so does an hour without any. Safe to use from the server's
// threads at once.
class LoginThrottle {
public:
    using Clock = WebSessions::Clock;
    static constexpr int FreeFailures = 3;

    explicit LoginThrottle(Clock clock = {});

    // 0 when `address` may try now; else the seconds it must wait.
    int waitSeconds(const QString& address);
    void failed(const QString& address);
    void succeeded(const QString& address);

private:
    struct Record {
        int failures = 0;
        std::chrono::steady_clock::time_point last;
    };
    std::chrono::steady_clock::time_point now() const;
    std::chrono::seconds pause(int failures) const;

    Clock m_clock;
    std::mutex m_mutex;
    QHash<QString, Record> m_records;
};
