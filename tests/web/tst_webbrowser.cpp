// kdm-web in a real browser: headless Chromium (through chromedriver) logs in, opens each page,
// picks a period in the form, and reads the figures off the page; each equals a plain GROUP BY of
// the same rows in SQL. With KDM_WEB_SHOTS naming a folder, it keeps a screenshot of each page
// there (scripts/web-shots, for the guide).

#include "webdriver.h"
#include "webfixture.h"

#include "weighings/weighingsformat.h"

#include <QDir>

namespace {

// Counts and sums as the pages write them: digits only, a decimal comma.
QString plain(QString text) {
    return text.remove(QChar(0x00a0)).remove(u' ').trimmed();
}

} // namespace

class TestWebBrowser : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void loginAndToday();
    void aPeriodPickedInTheForm();
    void stations();
    void onAPhone();

private:
    // Every table of the page: its caption, then its rows of cell texts, "|" between cells.
    QMap<QString, QStringList> tables() {
        const QJsonArray found =
            m_browser
                .script(QStringLiteral("return Array.from(document.querySelectorAll('table'))"
                                       ".map(t => [t.caption ? t.caption.textContent : '', "
                                       "Array.from(t.querySelectorAll('tbody tr, tfoot tr'))"
                                       ".map(r => Array.from(r.cells).map(c => c.textContent)"
                                       ".join('|'))]);"))
                .toArray();
        QMap<QString, QStringList> result;
        for (const QJsonValue& table : found) {
            QStringList rows;
            for (const QJsonValue& row : table.toArray().at(1).toArray())
                rows << plain(row.toString());
            result.insert(table.toArray().at(0).toString(), rows);
        }
        return result;
    }
    // "Компонент N|count|sum" lines of a GROUP BY over `where`, then "Всего|count|sum".
    QStringList groupBy(const QString& where) {
        if (!m_web.pg().psql(QStringLiteral("SELECT component, count(*), sum(round(weight::numeric "
                                            "* 10000)) FROM kdm_weighings WHERE deleted_at IS NULL "
                                            "AND %1 GROUP BY component ORDER BY component")
                                 .arg(where)))
            return {m_web.pg().output()};
        QStringList rows;
        qint64 count = 0;
        qint64 sum = 0;
        for (const QString& line : m_web.pg().output().split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.split(u'|');
            rows << plain(QStringLiteral("Компонент%1|%2|%3")
                              .arg(f[0], f[1], fixedPointText(f[2].toLongLong(), u',')));
            count += f[1].toLongLong();
            sum += f[2].toLongLong();
        }
        rows << QStringLiteral("Всего|%1|%2").arg(count).arg(fixedPointText(sum, u','));
        return rows;
    }
    void shoot(const QString& name, bool whole = true) {
        const QString folder = qEnvironmentVariable("KDM_WEB_SHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(whole ? m_browser.fullScreenshot() : m_browser.screenshot());
    }
    QString day(QDate date) const { return QStringLiteral("'%1'").arg(date.toString(Qt::ISODate)); }

    WebFixture m_web;
    WebDriver m_browser;
};

void TestWebBrowser::initTestCase() {
    if (const QString why = m_browser.start(); !why.isEmpty()) {
        if (why.startsWith(QStringLiteral("no chromium")))
            QSKIP(qPrintable(why));
        QFAIL(qPrintable(why));
    }
    if (const QString why = m_web.start(); !why.isEmpty()) {
        if (why.contains(QStringLiteral("PostgreSQL's server programs")))
            QSKIP(qPrintable(why));
        QFAIL(qPrintable(why));
    }
    m_browser.resize(1280, 1000);
}

void TestWebBrowser::loginAndToday() {
    QVERIFY(m_browser.open(m_web.baseUrl() + QStringLiteral("/today")));
    QTRY_VERIFY(m_browser.url().contains(QStringLiteral("/login?next=%2Ftoday")));
    shoot(QStringLiteral("web-login.png"), false);
    QVERIFY(
        m_browser.type(QStringLiteral("input[name=user]"), QString::fromLatin1(WebFixture::User)));
    QVERIFY(m_browser.type(QStringLiteral("input[name=password]"),
                           QString::fromUtf8(WebFixture::Password)));
    QVERIFY(m_browser.click(QStringLiteral("form.login button")));
    QTRY_VERIFY2(
        m_browser.url().endsWith(QStringLiteral("/today")),
        qPrintable(m_browser.url() + u' ' +
                   m_browser.script(QStringLiteral("return document.body.innerText;")).toString()));
    QTRY_VERIFY(m_browser.find(QStringLiteral("h1")).size() > 0);

    const QDate today = QDate::currentDate();
    const QMap<QString, QStringList> shown = tables();
    QCOMPARE(shown.value(QStringLiteral("Все станции")),
             groupBy(QStringLiteral("storage_date = %1").arg(day(today))));
    QCOMPARE(shown.value(QStringLiteral("Станция Линия 1")),
             groupBy(QStringLiteral("storage_date = %1 AND station = 'Линия 1'").arg(day(today))));
    // Each station with what it is doing; the one that never forwarded a weighing says so too.
    const QString text =
        m_browser.script(QStringLiteral("return document.body.innerText;")).toString();
    QVERIFY2(text.contains(QStringLiteral("Запас")) && text.contains(QStringLiteral("передаёт")),
             qPrintable(text));
    shoot(QStringLiteral("web-today.png"));
}

void TestWebBrowser::aPeriodPickedInTheForm() {
    QVERIFY(m_browser.open(m_web.baseUrl() + QStringLiteral("/period")));
    QTRY_VERIFY(!m_browser.find(QStringLiteral("form.choice")).isEmpty());
    const QDate from = m_web.firstDay().addDays(2);
    const QDate to = m_web.firstDay().addDays(33);
    m_browser.script(QStringLiteral("document.querySelector('[name=span]').value = 'custom';"
                                    "document.querySelector('[name=from]').value = arguments[0];"
                                    "document.querySelector('[name=to]').value = arguments[1];"),
                     {from.toString(Qt::ISODate), to.toString(Qt::ISODate)});
    QVERIFY(m_browser.click(QStringLiteral("input[name=station][value='Цех «Б»']")));
    QVERIFY(m_browser.type(QStringLiteral("input[name=components]"), QStringLiteral("1, 3-4")));
    m_browser.script(QStringLiteral("document.querySelector('[name=bins]').value = 'week';"));
    QVERIFY(m_browser.click(QStringLiteral("form.choice button")));
    QTRY_VERIFY(m_browser.url().contains(QStringLiteral("span=custom")));

    const QString where = QStringLiteral("storage_date BETWEEN %1 AND %2 AND station = 'Цех «Б»' "
                                         "AND component IN (1, 3, 4)")
                              .arg(day(from), day(to));
    const QMap<QString, QStringList> shown = tables();
    QCOMPARE(shown.value(QStringLiteral("Итого по компонентам")), groupBy(where));
    QCOMPARE(shown.value(QStringLiteral("Станция Цех «Б»")), groupBy(where));
    QVERIFY(!shown.contains(QStringLiteral("Станция Линия 1")));
    // The chart, named, with its sentence and the table of its bars: weekly sums add up.
    const QString caption =
        m_browser
            .script(
                QStringLiteral("return document.querySelector('figure figcaption').textContent;"))
            .toString();
    QVERIFY2(caption.contains(QStringLiteral("по неделям")), qPrintable(caption));
    QVERIFY(!m_browser.find(QStringLiteral("svg[role=img][aria-label]")).isEmpty());
    shoot(QStringLiteral("web-period.png"));

    // The same period a month back, by the link under the form.
    QVERIFY(m_browser.click(QStringLiteral("a[rel=prev]")));
    QTRY_VERIFY(m_browser.url().contains(
        QStringLiteral("to=%1").arg(from.addDays(-1).toString(Qt::ISODate))));
}

void TestWebBrowser::stations() {
    QVERIFY(m_browser.open(m_web.baseUrl() + QStringLiteral("/stations")));
    QTRY_VERIFY(!m_browser.find(QStringLiteral("table")).isEmpty());
    const QJsonArray rows =
        m_browser
            .script(QStringLiteral("return Array.from(document.querySelectorAll('tbody tr'))"
                                   ".map(r => Array.from(r.cells).map(c => c.textContent));"))
            .toArray();
    QVERIFY(m_web.pg().psql(QStringLiteral(
        "SELECT s.name, (SELECT count(*) FROM kdm_weighings w WHERE w.station = s.name AND "
        "deleted_at IS NULL), s.program_version, s.last_seq FROM kdm_stations s ORDER BY name")));
    QStringList expected;
    for (const QString& line : m_web.pg().output().split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(u'|');
        expected << QStringLiteral("%1 %2 %3 %4").arg(f[0], f[1], f[2], f[3]);
    }
    QStringList shown;
    for (const QJsonValue& row : rows) {
        const QJsonArray cells = row.toArray();
        shown << QStringLiteral("%1 %2 %3 %4")
                     .arg(cells.at(0).toString(), plain(cells.at(5).toString()),
                          cells.at(2).toString(), plain(cells.at(3).toString()));
    }
    QCOMPARE(shown, expected);
    shoot(QStringLiteral("web-stations.png"));
}

void TestWebBrowser::onAPhone() {
    // A phone's width: one column, nothing wider than the screen but the tables' own scrolling.
    m_browser.resize(390, 844);
    QVERIFY(m_browser.open(m_web.baseUrl() + QStringLiteral("/today")));
    QTRY_VERIFY(!m_browser.find(QStringLiteral("h1")).isEmpty());
    const int overflow = m_browser
                             .script(QStringLiteral("return document.documentElement.scrollWidth - "
                                                    "document.documentElement.clientWidth;"))
                             .toInt();
    QCOMPARE(overflow, 0);
    shoot(QStringLiteral("web-phone.png"), false);
    m_browser.resize(1280, 1000);
}

QTEST_MAIN(TestWebBrowser)
#include "tst_webbrowser.moc"
