/*
 * Serves the managers' pages over HTTP or HTTPS on a background thread, reading the central
 * database through one CentralReader per server thread. start checks the users file and that the
 * database role can only read, builds the cpp-httplib server, installs a thread pool that drops
 * each thread's reader as the thread ends, binds, and then listens on its own thread until stop
 * joins it. Every request passes beforeRoute, which sets the security headers and redirects or
 * refuses requests without a session, then its handler in Impl, then errorPage for error responses
 * still without a body. Readings with the same day or choice are shared for a second through
 * SharedReadings, and streamed CSV exports are limited by an atomic counter that each export's
 * release callback lowers again.
 */
#include "web/webserver.h"

#include "central/centralreader.h"
#include "web/figurecache.h"
#include "web/html.h"
#include "web/periodchoice.h"
#include "web/sharedreadings.h"
#include "web/trailchoice.h"
#include "web/webpages.h"
#include "web/websessions.h"
#include "web/webthreadpool.h"
#include "web/webusers.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>

// Messages go here only when no log seam is given; see Impl::log.
Q_LOGGING_CATEGORY(kdmWeb, "kdm.web")

namespace {

using httplib::Request;
using httplib::Response;

const char* const HtmlType = "text/html; charset=utf-8";
const char* const CsvType = "text/csv; charset=utf-8";
// Row exports at once: each holds a thread and a connection for as long as its file takes.
constexpr int MaxExports = 2;
// A login form's body at most; nothing else is posted.
constexpr size_t MaxPayload = 16 * 1024;
// Records of "Журнал изменений" a page shows, and the CSV reads at a time.
constexpr int TrailPageRecords = 200;
// This only bounds each reading of the trail's CSV; the file as a whole has no limit, since
// serveTrailCsv keeps reading until the trail ends.
constexpr int TrailCsvRecords = 5000;

// Decodes the bytes cpp-httplib gives as UTF-8; passing the size keeps embedded zero bytes instead
// of ending the text at the first one.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Qt's toStdString encodes as UTF-8, the reverse of fromUtf8.
std::string utf8(const QString& text) {
    return text.toStdString();
}

// Takes every query parameter in the order cpp-httplib's multimap keeps, so a name given several
// times yields one pair per value.
QList<std::pair<QString, QString>> paramsOf(const Request& req) {
    QList<std::pair<QString, QString>> params;
    for (const auto& [name, value] : req.params)
        params.append({fromUtf8(name), fromUtf8(value)});
    return params;
}

// An absent parameter gives a null QString; when a name is given several times, get_param_value
// returns its first value.
QString paramOf(const Request& req, const char* name) {
    return req.has_param(name) ? fromUtf8(req.get_param_value(name)) : QString();
}

// The content type is always the HTML one, so ordinary pages and error pages go out the same way.
void sendPage(Response& res, int status, const QByteArray& html) {
    res.status = status;
    res.set_content(html.constData(), size_t(html.size()), HtmlType);
}

// Where to go after the login: a path of this site only, never another site's address.
QString safeNext(const QString& next) {
    // A path must start with exactly one slash; "//x" and anything with a backslash are refused
    // because browsers read them as another host. Over 2000 characters is refused too, and every
    // refusal falls back to /today.
    if (!next.startsWith(u'/') || next.startsWith(QStringLiteral("//")) || next.contains(u'\\') ||
        next.size() > 2000)
        return QStringLiteral("/today");
    // Control characters below 0x20 and DEL are refused, so no CR or LF can reach the Location
    // header built from next.
    for (const QChar c : next) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("/today");
    }
    return next;
}

// A file name for a period's CSV: "kdm-итоги-2026-03-01-2026-03-31.csv" in ASCII.
std::string attachment(const char* what, const PeriodChoice& c) {
    // Both dates are ISO yyyy-MM-dd, so the name stays ASCII as long as `what` is; "itogi" for
    // March 2026 gives kdm-itogi-2026-03-01-2026-03-31.csv.
    return "attachment; filename=\"kdm-" + std::string(what) + "-" +
           utf8(c.from.toString(Qt::ISODate)) + "-" + utf8(c.to.toString(Qt::ISODate)) + ".csv\"";
}

} // namespace

// Holds what all server threads share: the users and their file time under usersMutex, the
// sessions and login throttle, the export counter, the chart cache and the shared readings. Each
// thread's database reader lives outside it, in threadReaders.
struct WebServer::Impl {
    WebConfig config;
    QString staticFolder;
    Seams seams;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    // Written by start and read by port, possibly from another thread, hence atomic; it stays 0
    // until a port is bound.
    std::atomic<int> boundPort{0};

    // Guards users and usersRead, which both start and the login handler on server threads reload.
    std::mutex usersMutex;
    WebUsers users;
    QDateTime usersRead; // the users file's time when it was read
    WebSessions sessions;
    LoginThrottle throttle;
    // Lets at most two logins check a password at once, so a burst of logins cannot all spend CPU
    // on hashing together.
    std::counting_semaphore<2> hashing{2};
    // Counts exports that were let through and not yet released; takeExport raises it and each
    // export's release callback lowers it.
    std::atomic<int> exports{0};
    FigureCache figures;
    // The span for which all requests with the same key get one shared reading.
    static constexpr std::chrono::seconds TodayFresh{1};
    // "Сегодня", "Период" and the stations' names, read at most once a second for the same day or
    // choice.
    SharedReadings<TodayView> todayRead{TodayFresh};
    SharedReadings<QStringList> stationsRead{TodayFresh};
    SharedReadings<QList<StationComponentTotal>> summaryRead{TodayFresh};
    SharedReadings<QList<BinTotal>> binsRead{TodayFresh};

    // Members initialise in declaration order, so config has already been moved into when sessions
    // reads config.sessionMinutes.
    Impl(WebConfig c, QString folder, Seams s)
        : config(std::move(c))
        , staticFolder(std::move(folder))
        , seams(std::move(s))
        , sessions(std::chrono::minutes(config.sessionMinutes)) {}

    // Lines go to the seams' log when one is set, otherwise to the kdm.web category as warnings.
    void log(const QString& line) const {
        if (seams.log)
            seams.log(line);
        else
            qCWarning(kdmWeb).noquote() << line;
    }

    // A seam can fix the day the pages take as today; otherwise it is the local date.
    QDate today() const { return seams.today ? seams.today() : QDate::currentDate(); }

    // The readers of the calling thread, one per server: one connection per server thread, kept
    // while the thread lives and let go by the thread itself before it ends (WebThreadPool).
    static std::map<const Impl*, std::unique_ptr<CentralReader>>& threadReaders() {
        // The map is keyed by server, so two WebServers in one process never share a thread's
        // reader; thread_local makes each map private to its thread, so no lock is needed.
        thread_local std::map<const Impl*, std::unique_ptr<CentralReader>> readers;
        return readers;
    }

    // Called from the pool's thread-end callback set in start, so the connection is closed on the
    // thread that opened it.
    void releaseReader() { threadReaders().erase(this); }

    // Opens the connection lazily, on the thread's first reading. Statements time out after
    // statementSeconds and a stall is allowed five seconds more: 30 gives 35.
    CentralReader& reader() {
        std::unique_ptr<CentralReader>& own = threadReaders()[this];
        if (!own) {
            PostgresTimeouts timeouts;
            timeouts.statement = config.statementSeconds;
            timeouts.stall = config.statementSeconds + 5;
            own = std::make_unique<CentralReader>(config.central, timeouts, nullptr,
                                                  CentralReader::Server::Any);
        }
        return *own;
    }

    // Reloads only when the file's modification time differs from the one last read. A failed load
    // keeps the previous users and time, so the next call tries again. The caller must hold
    // usersMutex.
    QString reloadUsers() {
        const QDateTime modified = QFileInfo(config.usersFile).lastModified();
        if (usersRead.isValid() && modified == usersRead)
            return {};
        WebUsers fresh;
        if (const QString error = fresh.load(config.usersFile); !error.isEmpty())
            return error;
        users = std::move(fresh);
        usersRead = modified;
        return {};
    }

    // Splits the Cookie header on ';' and takes the first part named by SessionCookie; its value
    // goes to sessions.user, whose answer decides. A request without that cookie gives nullopt.
    std::optional<QString> sessionUser(const Request& req) {
        const std::string cookies = req.get_header_value("Cookie");
        const QByteArray wanted = QByteArray(SessionCookie) + '=';
        for (QByteArray part : QByteArray::fromStdString(cookies).split(';')) {
            part = part.trimmed();
            if (part.startsWith(wanted))
                return sessions.user(part.mid(wanted.size()));
        }
        return std::nullopt;
    }

    // An empty name when there is no live session.
    QString userOf(const Request& req) { return sessionUser(req).value_or(QString()); }

    // The policy allows no scripts, only this site's stylesheets, images from this site or data:
    // URLs, and forms posting only here. no-store keeps the pages out of browser caches.
    // Strict-Transport-Security is sent only when serving TLS.
    void securityHeaders(Response& res) const {
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; style-src 'self'; img-src 'self' data:; "
                       "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("X-Content-Type-Options", "nosniff");
        // Not no-referrer: with it a browser names no origin even for this site's own login
        // form ("Origin: null"), and the form could not be told from another site's.
        res.set_header("Referrer-Policy", "same-origin");
        res.set_header("Cross-Origin-Opener-Policy", "same-origin");
        res.set_header("Cache-Control", "no-store");
        if (config.tls())
            res.set_header("Strict-Transport-Security", "max-age=31536000");
    }

    // Status 400 with the reason the choice reader gave, shown on the page.
    void badRequest(Response& res, const Request& req, const QString& why) {
        sendPage(res, 400, Html::errorDocument(400, why, userOf(req)));
    }

    // A reading that failed: the reason to the log, a plain Russian page to the browser.
    void databaseFailed(Response& res, const Request& req, const QString& error) {
        log(error);
        // 503 because the failure lies with the database, not with the request.
        sendPage(res, 503,
                 Html::errorDocument(503,
                                     QStringLiteral("Не удалось прочитать центральную базу. "
                                                    "Попробуйте обновить страницу через минуту; "
                                                    "если не поможет, обратитесь к "
                                                    "администратору."),
                                     userOf(req)));
    }

    // Every successful page goes out as 200 with the session's user filled in here, so the page
    // builders need not see the request.
    void page(Response& res, const Request& req, Html::Page page) {
        page.user = userOf(req);
        sendPage(res, 200, Html::document(page));
    }

    // The period the query asks for, with its totals and bars; false when the answer is sent
    // already (bad input, a database that failed).
    TableResult<QStringList> stationNames() {
        // The station names are shared under an empty key, so all requests within a second share
        // one reading of them.
        return stationsRead.get(QString(), [this] { return reader().stations(); });
    }

    // bins is false for the CSV, which needs no chart bars. On failure it has already sent a 503
    // or a 400, so callers only return.
    bool readPeriod(const Request& req, Response& res, PeriodView& view, bool bins) {
        const TableResult<QStringList> stations = stationNames();
        if (!stations.ok()) {
            databaseFailed(res, req, stations.error);
            return false;
        }
        const PeriodChoiceRead read = readPeriodChoice(paramsOf(req), today(), stations.value);
        if (!read.ok()) {
            badRequest(res, req, read.error);
            return false;
        }
        view.choice = read.choice;
        view.allStations = stations.value;
        const PeriodChoice& c = view.choice;
        // The key is from, to and the chosen stations joined by newlines, e.g. "2026-03-01
        // 2026-03-31 A\nB". The bars' key adds the bar width's name, so totals and bars for one
        // period are cached apart.
        const QString key = QStringLiteral("%1 %2 %3")
                                .arg(c.from.toString(Qt::ISODate), c.to.toString(Qt::ISODate),
                                     c.stations.join(u'\n'));
        // c is captured by reference, which holds because get runs the lambda before it returns,
        // while view still lives.
        const auto totals = summaryRead.get(
            key, [this, &c] { return reader().stationsSummary(c.from, c.to, c.stations); });
        if (!totals.ok()) {
            databaseFailed(res, req, totals.error);
            return false;
        }
        view.totals = totals.value;
        if (bins) {
            const auto found =
                binsRead.get(key + u' ' + PeriodChoice::binsName(c.bins), [this, &c] {
                    return reader().totalsByBin(c.from, c.to, c.stations, c.bins);
                });
            if (!found.ok()) {
                databaseFailed(res, req, found.error);
                return false;
            }
            view.bins = found.value;
        }
        return true;
    }

    void serveToday(const Request& req, Response& res) {
        // Read at most once a second, whoever asks: a page every manager's browser loads again
        // by itself costs the database one reading a second however many watch it.
        const QDate day = today();
        // The key is the day, so after midnight the first request starts a new reading instead of
        // sharing the previous day's.
        const TableResult<TodayView> view = todayRead.get(day.toString(Qt::ISODate), [this, day] {
            using Read = TableResult<TodayView>;
            // Taken when the shared reading is made, not per request, so every browser sharing it
            // shows the same time.
            const QDateTime readAt = QDateTime::currentDateTime();
            // The period is a single day, today at both ends.
            const auto totals = reader().stationsSummary(day, day, {});
            if (!totals.ok())
                return Read{{}, totals.error};
            const auto stations = reader().stationStates(day, false);
            if (!stations.ok())
                return Read{{}, stations.error};
            return Read{TodayView{day, readAt, totals.value, stations.value}, {}};
        });
        if (!view.ok())
            return databaseFailed(res, req, view.error);
        page(res, req, todayPage(view.value, TodayRefreshSeconds));
    }

    // Passes the figure cache so that a chart already drawn for the same figures is not drawn
    // again.
    void servePeriod(const Request& req, Response& res) {
        PeriodView view;
        if (readPeriod(req, res, view, true))
            page(res, req, periodPage(view, &figures));
    }

    // Built whole in memory, since the totals are one line per station and component, unlike the
    // rows' CSV, which is streamed.
    void servePeriodCsv(const Request& req, Response& res) {
        PeriodView view;
        if (!readPeriod(req, res, view, false))
            return;
        const QByteArray csv = periodTotalsCsv(view);
        res.set_header("Content-Disposition", attachment("itogi", view.choice));
        res.set_content(csv.constData(), size_t(csv.size()), CsvType);
    }

    // The choice is checked before an export slot is taken, so bad input never holds a slot. From
    // takeExport on, the release callback returns the slot whether the stream finishes or breaks.
    void serveRowsCsv(const Request& req, Response& res) {
        const TableResult<QStringList> stations = stationNames();
        if (!stations.ok())
            return databaseFailed(res, req, stations.error);
        const PeriodChoiceRead read = readPeriodChoice(paramsOf(req), today(), stations.value);
        if (!read.ok())
            return badRequest(res, req, read.error);
        if (!takeExport(req, res))
            return;
        const PeriodChoice choice = read.choice;
        res.set_header("Content-Disposition", attachment("otvesy", choice));
        // Streamed from the database's cursor as it is read, on this thread, with this thread's
        // reader: a year of every station is millions of rows.
        res.set_chunked_content_provider(
            CsvType,
            [this, choice](size_t, httplib::DataSink& sink) {
                CsvExportProgress progress;
                // choice is captured by value because the provider runs after this handler has
                // returned. Each piece goes straight to the socket, and sink.write's result is
                // handed back to writeCsv.
                const CsvExportOutcome outcome = reader().writeCsv(
                    {choice.from, choice.to, 0}, {choice.stations, choice.components},
                    [&](const QByteArray& piece) {
                        return sink.write(piece.constData(), size_t(piece.size()));
                    },
                    progress);
                if (outcome.result != CsvExportOutcome::Result::Written) {
                    // The browser sees the download break rather than a file that ends early.
                    log(QStringLiteral("the rows' CSV ended early: %1").arg(outcome.error));
                    return false;
                }
                // done ends the chunked body with its final empty chunk; without it the browser
                // would not see the file as complete.
                sink.done();
                return true;
            },
            [this](bool) { exports.fetch_sub(1); });
    }

    // One of the exports served at once, or false with the page that says to wait; the caller's
    // content provider gives it back when it is done.
    bool takeExport(const Request& req, Response& res) {
        // fetch_add returns the count before this request. With MaxExports 2, requests seeing 0
        // and 1 go on; a third sees 2, takes its increment back and gets 503 with Retry-After.
        if (exports.fetch_add(1) < MaxExports)
            return true;
        exports.fetch_sub(1);
        res.set_header("Retry-After", "60");
        sendPage(res, 503,
                 Html::errorDocument(503,
                                     QStringLiteral("Сейчас уже выгружаются отвесы по другим "
                                                    "запросам. Попробуйте через минуту."),
                                     userOf(req)));
        return false;
    }

    // The trail's choice the query asks for; false when the answer is sent already.
    bool readTrail(const Request& req, Response& res, TrailView& view) {
        const TableResult<QStringList> stations = stationNames();
        if (!stations.ok()) {
            databaseFailed(res, req, stations.error);
            return false;
        }
        const TrailChoiceRead read = readTrailChoice(paramsOf(req), today(), stations.value);
        if (!read.ok()) {
            badRequest(res, req, read.error);
            return false;
        }
        view.choice = read.choice;
        view.allStations = stations.value;
        return true;
    }

    void serveTrail(const Request& req, Response& res) {
        TrailView view;
        if (!readTrail(req, res, view))
            return;
        const TrailChoice& c = view.choice;
        // With no station chosen, only the form is shown: count stays 0 and the page empty.
        if (!c.station.isEmpty()) {
            CentralReader& r = reader();
            const CentralTrail::Filter filter = c.filter();
            const TableResult<qint64> count = r.trailCount(filter);
            if (!count.ok())
                return databaseFailed(res, req, count.error);
            view.count = count.value;
            // "Новее" reads the records after a seq oldest first, shown newest first as always.
            const bool newer = c.after > 0;
            // after and before are the seq values carried by the newer and older links; when after
            // is set it wins.
            const auto found = r.trailPage(filter, newer ? c.after : c.before, TrailPageRecords,
                                           newer ? CentralTrail::Direction::Newer
                                                 : CentralTrail::Direction::Older);
            if (!found.ok())
                return databaseFailed(res, req, found.error);
            view.page = found.value;
            // The links follow from what was read. Going newer, more means newer records remain,
            // and older ones exist because the page was reached from them. Going older, a newer
            // link appears only if the page started below some seq. An empty page shows no links.
            const bool shown = !view.page.records.isEmpty();
            if (newer) {
                std::reverse(view.page.records.begin(), view.page.records.end());
                view.newer = shown && view.page.more;
                view.older = shown;
            } else {
                view.older = shown && view.page.more;
                view.newer = shown && c.before > 0;
            }
        }
        page(res, req, trailPage(view));
    }

    // Only one station's trail is exported. The choice and the station are checked before an
    // export slot is taken, so a refusal holds no slot.
    void serveTrailCsv(const Request& req, Response& res) {
        TrailView view;
        if (!readTrail(req, res, view))
            return;
        if (view.choice.station.isEmpty())
            return badRequest(res, req,
                              QStringLiteral("Выберите станцию: журнал выгружается по "
                                             "одной."));
        if (!takeExport(req, res))
            return;
        res.set_header("Content-Disposition", "attachment; filename=\"kdm-zhurnal.csv\"");
        // Oldest first, a part at a time, streamed as read: a trail may hold millions of records.
        res.set_chunked_content_provider(
            CsvType,
            [this, filter = view.choice.filter()](size_t, httplib::DataSink& sink) {
                // The titles go out before any reading, so even an empty trail gives a file with
                // its head.
                const QByteArray head = trailCsvHead();
                if (!sink.write(head.constData(), size_t(head.size())))
                    return false;
                // Reads forward by seq from 0, each batch starting after the last seq sent:
                // records up to seq 5000, then after 5000, and so on, until a batch says there is
                // no more or comes back empty.
                qint64 after = 0;
                for (;;) {
                    const auto found = reader().trailPage(filter, after, TrailCsvRecords,
                                                          CentralTrail::Direction::Newer);
                    if (!found.ok()) {
                        log(QStringLiteral("the trail's CSV ended early: %1").arg(found.error));
                        return false;
                    }
                    const QList<AuditRecord>& records = found.value.records;
                    const QByteArray lines = trailCsvLines(records);
                    // An empty batch writes nothing.
                    if (!lines.isEmpty() && !sink.write(lines.constData(), size_t(lines.size())))
                        return false;
                    // The empty check also ends the loop if more were set on an empty batch, which
                    // would otherwise read after the same seq forever.
                    if (!found.value.more || records.isEmpty())
                        break;
                    after = records.last().seq;
                }
                sink.done();
                return true;
            },
            [this](bool) { exports.fetch_sub(1); });
    }

    // Not shared through SharedReadings, so each request reads the database.
    void serveStations(const Request& req, Response& res) {
        const auto found = reader().stationStates(today(), true);
        if (!found.ok())
            return databaseFailed(res, req, found.error);
        page(res, req, stationsPage(found.value));
    }

    // Without login the form has no use, so the request is sent to /today; otherwise next is
    // cleaned before it goes into the form.
    void loginForm(const Request& req, Response& res) {
        if (!config.loginRequired()) {
            res.status = 303;
            res.set_header("Location", "/today");
            return;
        }
        page(res, req, loginPage(safeNext(paramOf(req, "next")), {}));
    }

    // A form posted from another site is refused: a browser names the page's origin.
    bool sameOrigin(const Request& req) const {
        const std::string origin = req.get_header_value("Origin");
        if (origin.empty() || origin == "null")
            return origin.empty();
        const QUrl url(fromUtf8(origin));
        return url.host().toLower() +
                   (url.port() > 0 ? u':' + QString::number(url.port()) : QString()) ==
               fromUtf8(req.get_header_value("Host")).toLower();
    }

    void login(const Request& req, Response& res) {
        if (!config.loginRequired()) {
            res.status = 303;
            res.set_header("Location", "/today");
            return;
        }
        if (!sameOrigin(req))
            return sendPage(res, 403,
                            Html::errorDocument(403, QStringLiteral("Форма входа отправлена с "
                                                                    "чужой страницы.")));
        const QString address = fromUtf8(req.remote_addr);
        const QString next = safeNext(paramOf(req, "next"));
        // Checked before the password, so an address that is waiting out its failures gets no
        // verification at all. The wait is given both in Retry-After and on the form.
        if (const int wait = throttle.waitSeconds(address); wait > 0) {
            res.set_header("Retry-After", std::to_string(wait));
            Html::Page form = loginPage(
                next, QStringLiteral("Слишком много неудачных попыток входа. Следующую можно "
                                     "сделать через %1 с.")
                          .arg(wait));
            return sendPage(res, 429, Html::document(form));
        }
        const QString name = paramOf(req, "user");
        const QString password = paramOf(req, "password");
        bool known = false;
        {
            // The hashing slot is taken before the users lock. The users are copied and the lock
            // is released before verify, so a slow hash holds only a hashing slot and never blocks
            // other logins from the users.
            hashing.acquire();
            std::unique_lock lock(usersMutex);
            const QString error = reloadUsers();
            const WebUsers current = users;
            lock.unlock();
            // A file that cannot be read is only logged; the users read before stay in force.
            if (!error.isEmpty())
                log(error);
            // A name that WebUsers::nameProblem rejects fails without verify being called.
            known = WebUsers::nameProblem(name).isEmpty() && current.verify(name, password);
            hashing.release();
        }
        if (!known) {
            // Only failures count toward the throttle. The logged name is cut to the longest
            // allowed name, so an overlong posted name cannot fill the log.
            throttle.failed(address);
            log(QStringLiteral("a failed login as \"%1\" from %2")
                    .arg(name.left(WebUsers::MaxNameLength), address));
            return sendPage(res, 401,
                            Html::document(loginPage(next, QStringLiteral("Неверное имя "
                                                                          "пользователя или "
                                                                          "пароль."))));
        }
        throttle.succeeded(address);
        // The cookie goes to every path, hidden from scripts and never sent from other sites. next
        // has passed safeNext, so the redirect stays on this site.
        const QByteArray token = sessions.open(name);
        res.set_header("Set-Cookie", std::string(SessionCookie) + "=" + token.toStdString() +
                                         "; Path=/; HttpOnly; Secure; SameSite=Strict");
        res.status = 303;
        res.set_header("Location", utf8(next));
    }

    // Closes every session cookie the request carries, not only the first one that sessionUser
    // reads, and expires the cookie with Max-Age=0 whether or not a session was found.
    void logout(const Request& req, Response& res) {
        const std::string cookies = req.get_header_value("Cookie");
        const QByteArray wanted = QByteArray(SessionCookie) + '=';
        for (QByteArray part : QByteArray::fromStdString(cookies).split(';')) {
            part = part.trimmed();
            if (part.startsWith(wanted))
                sessions.close(part.mid(wanted.size()));
        }
        res.set_header("Set-Cookie", std::string(SessionCookie) +
                                         "=; Path=/; HttpOnly; Secure; SameSite=Strict; Max-Age=0");
        res.status = 303;
        res.set_header("Location", config.loginRequired() ? "/login" : "/today");
    }

    // Every request before its route: the security headers, and a session where one is needed.
    httplib::Server::HandlerResponse beforeRoute(const Request& req, Response& res) {
        securityHeaders(res);
        // cpp-httplib compresses with brotli whenever a browser takes it, at brotli's slowest
        // quality (seconds for a chart of a year); gzip is offered instead. The request is the
        // server's own object, given here as const only.
        if (const std::string accepted = req.get_header_value("Accept-Encoding");
            accepted.find("br") != std::string::npos) {
            auto& headers = const_cast<Request&>(req).headers;
            headers.erase("Accept-Encoding");
            // A browser that accepts br and gzip gets gzip; one that accepts br but not gzip gets
            // no compression.
            if (accepted.find("gzip") != std::string::npos)
                headers.emplace("Accept-Encoding", "gzip");
        }
        // With login off, the login page itself and everything under /static/ go on without a
        // session.
        if (!config.loginRequired() || req.path == "/login" || req.path.rfind("/static/", 0) == 0)
            return httplib::Server::HandlerResponse::Unhandled;
        if (sessionUser(req))
            return httplib::Server::HandlerResponse::Unhandled;
        // GET and HEAD are sent to the login form with their whole target, query included, as
        // next, so the user comes back to the same choice. Other methods get 401 instead.
        if (req.method == "GET" || req.method == "HEAD") {
            res.status = 303;
            res.set_header(
                "Location",
                "/login?next=" +
                    QUrl::toPercentEncoding(safeNext(fromUtf8(req.target))).toStdString());
        } else {
            sendPage(res, 401,
                     Html::errorDocument(401, QStringLiteral("Войдите, чтобы продолжить: сеанс "
                                                             "закончился или не начинался.")));
        }
        // Handled makes cpp-httplib send this response without running any route.
        return httplib::Server::HandlerResponse::Handled;
    }

    // A response with an error status and nothing to show yet gets its Russian page.
    void errorPage(const Request& req, Response& res) {
        // Handlers that built a page already set a body, so they are left alone. Only responses of
        // 400 or more with an empty body, such as cpp-httplib's own 404 or 413, get a page here.
        if (!res.body.empty() || res.status < 400)
            return;
        QString text;
        switch (res.status) {
        case 404:
            text = QStringLiteral("Такой страницы нет.");
            break;
        case 405:
            text = QStringLiteral("Эту страницу так не запрашивают.");
            break;
        case 413:
        case 414:
        case 431:
            text = QStringLiteral("Запрос слишком длинный.");
            break;
        default:
            text = res.status >= 500 ? QStringLiteral("Ошибка на сервере. Попробуйте ещё раз.")
                                     : QStringLiteral("Запрос не понят.");
        }
        // The headers are set again in case the response never passed beforeRoute.
        securityHeaders(res);
        const QByteArray html = Html::errorDocument(res.status, text, userOf(req));
        res.set_content(html.constData(), size_t(html.size()), HtmlType);
    }

    // Called from start once the server object exists. The pre-routing handler runs before each
    // route registered here.
    void routes() {
        httplib::Server& s = *server;
        s.set_pre_routing_handler(
            [this](const Request& req, Response& res) { return beforeRoute(req, res); });
        s.Get("/", [](const Request&, Response& res) {
            res.status = 303;
            res.set_header("Location", "/today");
        });
        s.Get("/today", [this](const Request& req, Response& res) { serveToday(req, res); });
        s.Get("/period", [this](const Request& req, Response& res) { servePeriod(req, res); });
        s.Get("/period.csv",
              [this](const Request& req, Response& res) { servePeriodCsv(req, res); });
        s.Get("/rows.csv", [this](const Request& req, Response& res) { serveRowsCsv(req, res); });
        s.Get("/stations", [this](const Request& req, Response& res) { serveStations(req, res); });
        s.Get("/trail", [this](const Request& req, Response& res) { serveTrail(req, res); });
        s.Get("/trail.csv", [this](const Request& req, Response& res) { serveTrailCsv(req, res); });
        s.Get("/login", [this](const Request& req, Response& res) { loginForm(req, res); });
        s.Post("/login", [this](const Request& req, Response& res) { login(req, res); });
        s.Post("/logout", [this](const Request& req, Response& res) { logout(req, res); });
        s.set_error_handler([this](const Request& req, Response& res) { errorPage(req, res); });
        // The exception itself is not examined; only the request's path is logged.
        s.set_exception_handler([this](const Request& req, Response& res, std::exception_ptr) {
            log(QStringLiteral("a request for %1 failed").arg(fromUtf8(req.path)));
            sendPage(res, 500,
                     Html::errorDocument(500, QStringLiteral("Ошибка на сервере. Попробуйте ещё "
                                                             "раз.")));
        });
    }
};

WebServer::WebServer(WebConfig config, QString staticFolder, Seams seams)
    : m(std::make_unique<Impl>(std::move(config), std::move(staticFolder), std::move(seams))) {}

// Stops the server if it is running, so destroying a running WebServer also joins its listening
// thread.
WebServer::~WebServer() {
    stop();
}

// Returns an empty string on success, otherwise the reason, in which case nothing listens.
QString WebServer::start() {
    const WebConfig& config = m->config;
    if (config.loginRequired()) {
        // Reads the users at start, so a missing or empty list is an error now rather than at the
        // first login.
        std::lock_guard lock(m->usersMutex);
        if (const QString error = m->reloadUsers(); !error.isEmpty())
            return error;
        if (m->users.isEmpty())
            return QStringLiteral("%1 has no user yet: add one with kdm-web --add-user NAME")
                .arg(config.usersFile);
    }
    // The pages only read; a role that may change the tables is refused, so that nobody gives
    // kdm-web the stations' role by mistake. (Every reading is a read-only transaction besides.)
    CentralReader check(config.central, {}, nullptr, CentralReader::Server::Any);
    if (const TableResult<QStringList> writable = check.writableTables(); !writable.ok()) {
        m->log(QStringLiteral("the database cannot be reached yet (%1); the pages tell "
                              "so until it can")
                   .arg(writable.error));
    } else if (!writable.value.isEmpty()) {
        return QStringLiteral("the role %1 may change %2: give kdm-web a role that may only read "
                              "(docs/central.md, \"The pages for managers\")")
            .arg(config.central.User, writable.value.join(QStringLiteral(", ")));
    }
    if (config.tls()) {
        auto tls =
            std::make_unique<httplib::SSLServer>(config.certificateFile.toLocal8Bit().constData(),
                                                 config.keyFile.toLocal8Bit().constData());
        if (!tls->is_valid())
            return QStringLiteral("the certificate %1 or its key %2 cannot be used")
                .arg(config.certificateFile, config.keyFile);
        m->server = std::move(tls);
    } else {
        m->server = std::make_unique<httplib::Server>();
    }
    httplib::Server& s = *m->server;
    // The pool that cpp-httplib hands connections to has the configured number of threads, and
    // each thread releases its reader as it ends.
    s.new_task_queue = [impl = m.get()] {
        return new WebThreadPool(impl->config.threads, [impl] { impl->releaseReader(); });
    };
    // Idle keep-alive connections close after five seconds or 100 requests. Each write gets 30
    // seconds, which a streamed export must keep up with.
    s.set_keep_alive_max_count(100);
    s.set_keep_alive_timeout(5);
    s.set_read_timeout(10);
    s.set_write_timeout(30);
    // Only the login form posts a body, so anything larger is refused, and errorPage gives it the
    // 413 text.
    s.set_payload_max_length(MaxPayload);
    if (!s.set_mount_point("/static", m->staticFolder.toLocal8Bit().constData()))
        return QStringLiteral("the folder of the static files %1 is not there")
            .arg(m->staticFolder);
    m->routes();

    const std::string host = config.listenHost.toStdString();
    // Port 0 takes any free port and returns it. Otherwise bind_to_port's success yields the
    // configured port and its failure yields -1.
    const int port = config.listenPort == 0                    ? s.bind_to_any_port(host)
                     : s.bind_to_port(host, config.listenPort) ? config.listenPort
                                                               : -1;
    if (port <= 0)
        return QStringLiteral("cannot listen on %1:%2")
            .arg(config.listenHost)
            .arg(config.listenPort);
    // Stored before the thread starts, so port() gives it as soon as start returns.
    m->boundPort = port;
    // The listening loop runs on its own thread until stop, so start returns at once.
    m->thread = std::thread([this] { m->server->listen_after_bind(); });
    return {};
}

// server->stop ends listen_after_bind, and the join waits for it before the server is destroyed.
// With no server, never started or already stopped, nothing happens.
void WebServer::stop() {
    if (!m->server)
        return;
    m->server->stop();
    if (m->thread.joinable())
        m->thread.join();
    m->server.reset();
}

// 0 until start has bound a port.
int WebServer::port() const {
    return m->boundPort;
}
