/*
 * Drives a headless browser for the tests by starting a chromedriver process on a free loopback
 * port and sending it W3C WebDriver commands as JSON over HTTP. start() must come first. It finds
 * both executables, waits until the driver reports ready, and opens a session. Every later command
 * puts that session's id in its path through session(). Each command goes through call(), which
 * blocks in a local event loop until the reply arrives and returns the parsed JSON object. quit(),
 * which the destructor also runs, deletes the session and stops the driver process.
 */
#pragma once

// A real browser for the tests: Debian's headless Chromium driven through chromedriver by the W3C
// WebDriver protocol (plain HTTP and JSON on a loopback port). Only what the tests ask of it: open
// an address, find elements, click, type, run a script that reads the page, take a screenshot.

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

class WebDriver {
public:
    // The key W3C WebDriver names an element by.
    static constexpr const char* ElementKey = "element-6066-11e4-a52e-4f735466cecf";

    // Ends the session and the driver process, so no chromedriver outlives the test object.
    ~WebDriver() { quit(); }

    // Empty on success, else why there is no browser (the test skips then).
    QString start() {
        // findExecutable searches PATH, and an empty result for either name leaves nothing to
        // drive.
        const QString driver = QStandardPaths::findExecutable(QStringLiteral("chromedriver"));
        const QString browser = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (driver.isEmpty() || browser.isEmpty())
            return QStringLiteral("no chromium and chromedriver (Debian packages chromium, "
                                  "chromium-driver)");
        // Listening without a port lets the system pick a free loopback port. Closing the probe
        // releases it, so chromedriver can bind the same number given in --port.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        m_port = probe.serverPort();
        probe.close();
        m_driver = std::make_unique<QProcess>();
        m_driver->setProcessChannelMode(QProcess::MergedChannels);
        m_driver->start(driver, {QStringLiteral("--port=%1").arg(m_port)});
        if (!m_driver->waitForStarted(10000))
            return QStringLiteral("chromedriver does not start");
        // Ready when it answers its status.
        for (int i = 0; i < 100 && !call("GET", QStringLiteral("/status"))
                                        .value("value")
                                        .toObject()
                                        .value("ready")
                                        .toBool();
             ++i) {
            // A driver that has already exited ends the wait at once, and its merged stdout and
            // stderr become the reason. If all 100 polls find it not ready, start goes on and the
            // session request below reports the failure.
            if (m_driver->state() == QProcess::NotRunning)
                return QStringLiteral("chromedriver ended: ") +
                       QString::fromUtf8(m_driver->readAll());
            // A nested event loop, quit by a 100 ms single-shot timer, pauses while still
            // delivering events, so the 100 polls give the driver roughly ten seconds plus the
            // time of the calls.
            QEventLoop wait;
            QTimer::singleShot(100, &wait, &QEventLoop::quit);
            wait.exec();
        }
        // The profile lives in this object's temporary directory, so each run starts with an empty
        // profile that goes away with the object.
        const QJsonArray args{QStringLiteral("--headless"),
                              QStringLiteral("--no-sandbox"),
                              QStringLiteral("--disable-gpu"),
                              QStringLiteral("--no-first-run"),
                              QStringLiteral("--disable-background-networking"),
                              QStringLiteral("--disable-component-update"),
                              QStringLiteral("--disable-sync"),
                              QStringLiteral("--lang=ru-RU"),
                              QStringLiteral("--user-data-dir=") + m_profile.path()};
        // acceptInsecureCerts lets the browser load pages served with a self-signed certificate.
        // The binary option points the driver at the chromium found above.
        const QJsonObject capabilities{
            {QStringLiteral("browserName"), QStringLiteral("chrome")},
            {QStringLiteral("acceptInsecureCerts"), true},
            {QStringLiteral("goog:chromeOptions"),
             QJsonObject{{QStringLiteral("binary"), browser}, {QStringLiteral("args"), args}}}};
        // Under alwaysMatch the driver must meet every capability or refuse the session.
        const QJsonObject made =
            call("POST", QStringLiteral("/session"),
                 QJsonObject{{QStringLiteral("capabilities"),
                              QJsonObject{{QStringLiteral("alwaysMatch"), capabilities}}}});
        m_session = made.value(QStringLiteral("value"))
                        .toObject()
                        .value(QStringLiteral("sessionId"))
                        .toString();
        // An answer without a session id means failure. The whole answer, compacted to one line,
        // becomes the reason, so the skip message shows the driver's own error.
        if (m_session.isEmpty())
            return QStringLiteral("no browser session: ") +
                   QString::fromUtf8(QJsonDocument(made).toJson(QJsonDocument::Compact));
        return {};
    }

    // Deleting the session closes the browser before the driver is terminated. A second call does
    // nothing, because the id is cleared and the process pointer reset.
    void quit() {
        if (!m_session.isEmpty())
            call("DELETE", session());
        m_session.clear();
        if (m_driver) {
            m_driver->terminate();
            m_driver->waitForFinished(10000);
            m_driver.reset();
        }
    }

    // Fails only when the top-level answer object holds an "error" key.
    bool open(const QString& url) {
        return !call("POST", session() + QStringLiteral("/url"),
                     QJsonObject{{QStringLiteral("url"), url}})
                    .contains(QStringLiteral("error"));
    }
    // The address the browser is on now; empty when the answer has no string value.
    QString url() {
        return call("GET", session() + QStringLiteral("/url")).value("value").toString();
    }
    // Sets the window's outer size; the answer is ignored.
    void resize(int width, int height) {
        call("POST", session() + QStringLiteral("/window/rect"),
             QJsonObject{{QStringLiteral("width"), width}, {QStringLiteral("height"), height}});
    }
    // The element a CSS selector finds first; empty when none.
    QString find(const QString& css) {
        // The single-element endpoint answers a failed search with an error object in "value".
        // That object lacks the element key, so the result is empty.
        const QJsonValue v =
            call("POST", session() + QStringLiteral("/element"),
                 QJsonObject{{QStringLiteral("using"), QStringLiteral("css selector")},
                             {QStringLiteral("value"), css}})
                .value("value");
        return v.toObject().value(QString::fromLatin1(ElementKey)).toString();
    }
    // Sends no click when the selector matches nothing. Otherwise it fails when the answer's
    // "value" object carries an "error" key, which is how WebDriver reports a refused command.
    bool click(const QString& css) {
        const QString element = find(css);
        return !element.isEmpty() &&
               !call("POST", session() + QStringLiteral("/element/%1/click").arg(element),
                     QJsonObject{})
                    .value("value")
                    .toObject()
                    .contains(QStringLiteral("error"));
    }
    // Same pattern as click, but sends the text as key strokes to the element.
    bool type(const QString& css, const QString& text) {
        const QString element = find(css);
        return !element.isEmpty() &&
               !call("POST", session() + QStringLiteral("/element/%1/value").arg(element),
                     QJsonObject{{QStringLiteral("text"), text}})
                    .value("value")
                    .toObject()
                    .contains(QStringLiteral("error"));
    }
    // A script run in the page (the test's own reading of it); its value.
    QJsonValue script(const QString& body, const QJsonArray& args = {}) {
        // The arguments reach the script as its arguments list. What the script returns comes back
        // as the answer's "value" member.
        return call("POST", session() + QStringLiteral("/execute/sync"),
                    QJsonObject{{QStringLiteral("script"), body}, {QStringLiteral("args"), args}})
            .value("value");
    }
    // The driver sends the PNG as base64 text in "value". A failed call decodes to an empty array.
    QByteArray screenshot() {
        return QByteArray::fromBase64(call("GET", session() + QStringLiteral("/screenshot"))
                                          .value("value")
                                          .toString()
                                          .toLatin1());
    }
    // The whole page, not only the window, as PNG (Chromium's own command).
    QByteArray fullScreenshot() {
        // The document's scroll size covers the whole page, not just the part in view.
        const QJsonValue size =
            script(QStringLiteral("return [document.documentElement.scrollWidth, "
                                  "document.documentElement.scrollHeight];"));
        const int width = size.toArray().at(0).toInt();
        const int height = size.toArray().at(1).toInt();
        // Keeps the current window size so it can be put back after the capture.
        const QJsonObject rect =
            call("GET", session() + QStringLiteral("/window/rect")).value("value").toObject();
        // window/rect sets the outer size, so the height gets 140 pixels beyond the page. For
        // example, a 1200×3000 page in an 800-wide window becomes a 1200×3140 window.
        resize(std::max(width, rect.value("width").toInt()), height + 140);
        const QByteArray png = screenshot();
        // Restores the saved size, so later steps see the window as before.
        resize(rect.value("width").toInt(), rect.value("height").toInt());
        return png;
    }

private:
    // The path prefix of every session command; it is just "/session/" before start succeeds.
    QString session() const { return QStringLiteral("/session/") + m_session; }

    // GET and DELETE go without a body, and the rest send the body as compact JSON. The 120 s
    // transfer timeout bounds slow commands such as navigation. The call blocks in a local loop
    // until the reply finishes. A failed or non-JSON reply gives an empty object, which callers
    // read as missing values. The reply is deleted once control next returns to an event loop.
    QJsonObject call(const char* method, const QString& path, const QJsonObject& body = {}) {
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setTransferTimeout(120000);
        const QByteArray data = QJsonDocument(body).toJson(QJsonDocument::Compact);
        QNetworkReply* reply = m_network.sendCustomRequest(
            request, method,
            QByteArray(method) == "GET" || QByteArray(method) == "DELETE" ? QByteArray() : data);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return answer;
    }

    QNetworkAccessManager m_network;
    // Owns the chromedriver process between start and quit.
    std::unique_ptr<QProcess> m_driver;
    QTemporaryDir m_profile;
    QString m_session;
    int m_port = 0;
};
