/*
 * Keeps the web server's logins and failed-login counts in memory, each class behind its own
 * mutex. WebSessions maps a random token to its user and last use: open() makes one, user() renews
 * or drops it, close() forgets it. LoginThrottle maps an address to its failures and the time of
 * the last one. The server asks waitSeconds() before checking a password, then reports failed() or
 * succeeded().
 */
#include "web/websessions.h"

#include <openssl/rand.h>

#include <algorithm>

namespace {

constexpr int TokenBytes = 32;
// An address whose last failure is older than this starts counting from zero again, and it is the
// age at which failed() prunes addresses.
constexpr std::chrono::hours ForgetFailuresAfter{1};
constexpr std::chrono::seconds FirstPause{2};
constexpr std::chrono::seconds LongestPause{15 * 60};
// Addresses remembered at most; the table is cleared of old ones before it grows past this.
constexpr int MaxAddresses = 100000;

} // namespace

WebSessions::WebSessions(std::chrono::minutes lifetime, Clock clock)
    : m_lifetime(lifetime)
    , m_clock(std::move(clock)) {}

std::chrono::steady_clock::time_point WebSessions::now() const {
    // An injected clock lets time be stepped from outside; without one the steady clock is read,
    // which never goes back when the wall clock is changed.
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

void WebSessions::dropExpired() {
    const auto limit = now() - m_lifetime;
    // Called only from open(), so sessions that are never looked up again leave the table only
    // when another login comes in.
    m_sessions.removeIf([&](const auto& it) { return it.value().used < limit; });
}

QByteArray WebSessions::open(const QString& user) {
    QByteArray token(TokenBytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(token.data()), TokenBytes);
    // 32 random bytes give 43 characters of URL-safe base64 without padding, fit for a cookie
    // value.
    token = token.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    std::lock_guard lock(m_mutex);
    dropExpired();
    // Expired sessions are dropped first, so the least recently used live session is evicted only
    // when MaxSessions are all still alive.
    if (m_sessions.size() >= MaxSessions) {
        const auto oldest =
            std::min_element(m_sessions.cbegin(), m_sessions.cend(),
                             [](const Session& a, const Session& b) { return a.used < b.used; });
        m_sessions.erase(oldest);
    }
    m_sessions.insert(token, {user, now()});
    return token;
}

std::optional<QString> WebSessions::user(const QByteArray& token) {
    std::lock_guard lock(m_mutex);
    const auto found = m_sessions.find(token);
    if (found == m_sessions.end())
        return std::nullopt;
    // A token found but past its lifetime is erased here rather than left for the next open().
    if (found->used < now() - m_lifetime) {
        m_sessions.erase(found);
        return std::nullopt;
    }
    found->used = now();
    return found->user;
}

void WebSessions::close(const QByteArray& token) {
    std::lock_guard lock(m_mutex);
    m_sessions.remove(token);
}

LoginThrottle::LoginThrottle(Clock clock)
    : m_clock(std::move(clock)) {}

std::chrono::steady_clock::time_point LoginThrottle::now() const {
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

std::chrono::seconds LoginThrottle::pause(int failures) const {
    if (failures < FreeFailures)
        return std::chrono::seconds::zero();
    // Three failures give a pause of 2 s, four give 4 s, five give 8 s. At twelve failures, 2·2⁹ =
    // 1024 s is capped to 900 s. Limiting the doublings to 20 keeps the shift small, so it cannot
    // overflow.
    const int doublings = std::min(failures - FreeFailures, 20);
    return std::min<std::chrono::seconds>(FirstPause * (1LL << doublings), LongestPause);
}

int LoginThrottle::waitSeconds(const QString& address) {
    std::lock_guard lock(m_mutex);
    const auto found = m_records.constFind(address);
    if (found == m_records.constEnd())
        return 0;
    const auto until = found->last + pause(found->failures);
    // Rounded up, so 1.2 s left reports 2 and a client never retries a moment too soon.
    const auto left = std::chrono::ceil<std::chrono::seconds>(until - now());
    return left.count() > 0 ? int(left.count()) : 0;
}

void LoginThrottle::failed(const QString& address) {
    std::lock_guard lock(m_mutex);
    const auto at = now();
    if (m_records.size() >= MaxAddresses)
        m_records.removeIf(
            [&](const auto& it) { return it.value().last < at - ForgetFailuresAfter; });
    Record& record = m_records[address];
    // A failure more than an hour after the previous one counts as the first again.
    if (record.failures > 0 && record.last < at - ForgetFailuresAfter)
        record.failures = 0;
    ++record.failures;
    record.last = at;
}

void LoginThrottle::succeeded(const QString& address) {
    std::lock_guard lock(m_mutex);
    m_records.remove(address);
}
