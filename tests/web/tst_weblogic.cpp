// kdm-web's logic without a server: the period and the audit trail's choice a query asks for and
// every way a query can be wrong; what a station is doing; the users file's slow salted hashes;
// sessions that end and logins slowed per address, on a clock of the test's; the configuration's
// safety rules; text escaped for the page.

#include "web/html.h"
#include "web/periodchoice.h"
#include "web/sharedreadings.h"
#include "web/stationactivity.h"
#include "web/trailchoice.h"
#include "web/webconfig.h"
#include "web/websessions.h"
#include "web/webusers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <future>
#include <vector>

using Params = QList<std::pair<QString, QString>>;
// Registers the list type with Qt's meta-type system so that QTest::addColumn<Params> and QFETCH
// can keep a whole query in one column of a data table.
Q_DECLARE_METATYPE(Params)

namespace {

// Passed as the current day to readPeriodChoice and readTrailChoice, so that a query with no date
// resolves against a fixed day rather than the real clock. For example, an empty query means the
// month that contains this day.
const QDate Today(2026, 3, 18); // a Wednesday
// The station names the readers accept; any station named in a query that is not in this list is
// refused. One name contains a quote, so an apostrophe in a real name must be read as ordinary
// text.
const QStringList Stations{QStringLiteral("Линия 1"), QStringLiteral("Линия 2"),
                           QStringLiteral("Цех 'Б'")};

// Builds a query from UTF-8 C-string names and QString values. Order and repeats are kept as
// given, which the rows for repeated parameters rely on.
Params params(std::initializer_list<std::pair<const char*, QString>> items) {
    Params list;
    for (const auto& [name, value] : items)
        list.append({QString::fromUtf8(name), value});
    return list;
}

} // namespace

// Each slot with a _data twin is data-driven: QtTest first runs the _data slot to build the rows,
// then calls the test slot once for each row.
class TestWebLogic : public QObject {
    Q_OBJECT

private slots:
    void periodChoice_data();
    void periodChoice();
    void badQueriesAreRefusedInRussian_data();
    void badQueriesAreRefusedInRussian();
    void aChoiceAsksForItselfAgain();
    void trailChoice_data();
    void trailChoice();
    void stationActivity_data();
    void stationActivity();
    void usersFileHoldsSaltedSlowHashes();
    void sessionsEndAfterTheirLifetime();
    void failedLoginsAreSlowedPerAddress();
    void configurationSafety_data();
    void configurationSafety();
    void textIsEscapedForThePage();
    void readingsAreSharedWhileFresh();
};

// Columns: the raw query, then the first day, last day, bar width and station list that the reader
// is expected to resolve it to.
void TestWebLogic::periodChoice_data() {
    QTest::addColumn<Params>("query");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<int>("bins");
    QTest::addColumn<QStringList>("stations");

    // The bin sizes are stored as int because periodChoice compares them through
    // int(read.choice.bins) against this int column.
    const int hour = int(BinSize::Hour), day = int(BinSize::Day), week = int(BinSize::Week),
              month = int(BinSize::Month);
    // With nothing given, the whole month that contains Today is chosen, in bars of a day, and an
    // empty station list stands for every station.
    QTest::newRow("nothing: this month by day")
        << Params{} << QDate(2026, 3, 1) << QDate(2026, 3, 31) << day << QStringList();
    // A single day is always shown in hourly bars.
    QTest::newRow("a day, by hour")
        << params({{"span", "day"}, {"date", "2026-02-28"}}) << QDate(2026, 2, 28)
        << QDate(2026, 2, 28) << hour << QStringList();
    // A week is snapped to Monday through Sunday. From a Wednesday it reaches back two days and
    // forward four.
    QTest::newRow("a week from Monday")
        << params({{"span", "week"}, {"date", "2026-03-18"}}) << QDate(2026, 3, 16)
        << QDate(2026, 3, 22) << day << QStringList();
    // The year's first day falls late in its week, so the week's Monday lies in the previous
    // December and the period crosses the year boundary.
    QTest::newRow("a week across the year")
        << params({{"span", "week"}, {"date", "2026-01-01"}}) << QDate(2025, 12, 29)
        << QDate(2026, 1, 4) << day << QStringList();
    // A month span is widened to the whole month, whatever day is given. February of a leap year
    // must end on its 29th.
    QTest::newRow("February of a leap year")
        << params({{"span", "month"}, {"date", "2028-02-10"}}) << QDate(2028, 2, 1)
        << QDate(2028, 2, 29) << day << QStringList();
    // With no date, the year is Today's year. A year defaults to monthly bars.
    QTest::newRow("a year by month") << params({{"span", "year"}}) << QDate(2026, 1, 1)
                                     << QDate(2026, 12, 31) << month << QStringList();
    // An explicit bins value overrides the default the span would pick.
    QTest::newRow("a year by week when asked")
        << params({{"span", "year"}, {"bins", "week"}}) << QDate(2026, 1, 1) << QDate(2026, 12, 31)
        << week << QStringList();
    // A custom range of about three months picks weekly bars when no bins value is given.
    QTest::newRow("a quarter by week")
        << params({{"span", "custom"}, {"from", "2026-01-01"}, {"to", "2026-03-31"}})
        << QDate(2026, 1, 1) << QDate(2026, 3, 31) << week << QStringList();
    // Roughly four months picks monthly bars. Unlike every other parameter, station may repeat:
    // duplicates are dropped and first-seen order is kept.
    QTest::newRow("dates of one's own, two stations, a repeated one once")
        << params({{"span", "custom"},
                   {"from", "2025-11-20"},
                   {"to", "2026-03-18"},
                   {"station", "Линия 2"},
                   {"station", "Цех 'Б'"},
                   {"station", "Линия 2"}})
        << QDate(2025, 11, 20) << QDate(2026, 3, 18) << month
        << QStringList{QStringLiteral("Линия 2"), QStringLiteral("Цех 'Б'")};
    // A custom range of a single day is shown hourly even when bins=day is asked for; the asked
    // size gives way here rather than being refused.
    QTest::newRow("one day of one's own is by hour")
        << params(
               {{"span", "custom"}, {"from", "2026-03-01"}, {"to", "2026-03-01"}, {"bins", "day"}})
        << QDate(2026, 3, 1) << QDate(2026, 3, 1) << hour << QStringList();
    // Empty strings from an unfilled form count as absent, so this resolves exactly as span=month
    // alone would.
    QTest::newRow("empty fields of the form count as not given")
        << params({{"span", "month"}, {"date", ""}, {"from", ""}, {"to", ""}, {"components", ""}})
        << QDate(2026, 3, 1) << QDate(2026, 3, 31) << day << QStringList();
}

// QVERIFY2 prints the reader's own error text if the query is refused, so a failing row shows why.
void TestWebLogic::periodChoice() {
    QFETCH(Params, query);
    const PeriodChoiceRead read = readPeriodChoice(query, Today, Stations);
    // Every row is a valid query; the field checks below only mean something once the read
    // succeeded.
    QVERIFY2(read.ok(), qPrintable(read.error));
    QTEST(read.choice.from, "from");
    QTEST(read.choice.to, "to");
    QTEST(int(read.choice.bins), "bins");
    QTEST(read.choice.stations, "stations");
}

// Each row is a query that must be refused. The expected text is only a fragment of the Russian
// message, so rewording the rest keeps the test passing.
void TestWebLogic::badQueriesAreRefusedInRussian_data() {
    QTest::addColumn<Params>("query");
    QTest::addColumn<QString>("said"); // a part of the reason

    // The day is well-formed but does not exist, so it must be refused rather than rolled over
    // into March.
    QTest::newRow("no such day") << params({{"span", "day"}, {"date", "2026-02-30"}})
                                 << QStringLiteral("не дата");
    // A dotted day-first form is refused, and the message names the accepted form.
    QTest::newRow("not a date") << params({{"span", "day"}, {"date", "13.03.2026"}})
                                << QStringLiteral("ГГГГ-ММ-ДД");
    // The date range is bounded at both ends: a far-future year here, and year 1 in the next row.
    QTest::newRow("a year too far") << params({{"span", "year"}, {"date", "9999-01-01"}})
                                    << QStringLiteral("вне допустимых пределов");
    QTest::newRow("a year too early") << params({{"span", "day"}, {"date", "0001-01-01"}})
                                      << QStringLiteral("вне допустимых пределов");
    // A from later than to is refused, not swapped.
    QTest::newRow("the wrong way round")
        << params({{"span", "custom"}, {"from", "2026-03-10"}, {"to", "2026-03-01"}})
        << QStringLiteral("позже даты");
    // A custom span needs both ends; only one is given here.
    QTest::newRow("one date of two")
        << params({{"span", "custom"}, {"from", "2026-03-10"}}) << QStringLiteral("обе даты");
    QTest::newRow("no such span") << params({{"span", "decade"}}) << QStringLiteral("Неизвестный");
    // An unknown station is refused, and the message quotes the name back.
    QTest::newRow("no such station")
        << params({{"station", "Линия 9"}}) << QStringLiteral("Станции «Линия 9» нет");
    // A name shaped like SQL fails the same check against the station list as any other unknown
    // name.
    QTest::newRow("SQL in a station's name")
        << params({{"station", "x'; DROP TABLE kdm_weighings; --"}})
        << QStringLiteral("нет в центральной базе");
    // Components must follow the list-and-range shape seen elsewhere, such as "1,3-5". Other text
    // is refused.
    QTest::newRow("SQL in the components") << params({{"components", "1; DROP TABLE x"}})
                                           << QStringLiteral("Компоненты указаны неверно");
    // A repeated parameter other than station is refused instead of one value silently winning.
    QTest::newRow("a parameter twice")
        << params({{"date", "2026-03-01"}, {"date", "2026-04-01"}}) << QStringLiteral("дважды");
    // 201 characters is over the limit on a value's length, so that limit is at most 200.
    QTest::newRow("a value too long")
        << params({{"components", QString(201, u'1')}}) << QStringLiteral("слишком длинное");
    // A trailing newline is a control character and is refused.
    QTest::newRow("a control character") << params({{"date", QStringLiteral("2026-03-01\n")}})
                                         << QStringLiteral("недопустимые знаки");
    // Hourly bars are allowed only for a one-day period; a week by hour is refused.
    QTest::newRow("hours of several days")
        << params({{"span", "week"}, {"bins", "hour"}}) << QStringLiteral("только один день");
    // Ten years by day would need thousands of bars, so the reader refuses it for too many
    // columns.
    QTest::newRow("days of ten years")
        << params(
               {{"span", "custom"}, {"from", "2016-01-01"}, {"to", "2025-12-31"}, {"bins", "day"}})
        << QStringLiteral("Слишком много столбцов");
    // Only the known bar sizes are accepted.
    QTest::newRow("no such bars") << params({{"bins", "minute"}})
                                  << QStringLiteral("Неизвестные столбцы");
}

// Only refusal is checked here, plus the fragment of the message.
void TestWebLogic::badQueriesAreRefusedInRussian() {
    QFETCH(Params, query);
    QFETCH(QString, said);
    const PeriodChoiceRead read = readPeriodChoice(query, Today, Stations);
    QVERIFY(!read.ok());
    QVERIFY2(read.error.contains(said), qPrintable(read.error));
}

// Checks the links a page builds: query() must read back as the same choice, and query(n) must
// read back as the period n steps away.
void TestWebLogic::aChoiceAsksForItselfAgain() {
    // The query a page links to (this period, the next one) is read back as that period.
    PeriodChoice choice = readPeriodChoice(params({{"span", "month"},
                                                   {"date", "2026-01-31"},
                                                   {"station", "Цех 'Б'"},
                                                   {"components", "1,3-5"}}),
                                           Today, Stations)
                              .choice;
    // Decodes a query string the way the server would: split on '&', take the name before the
    // first '=', and percent-decode the value.
    auto reread = [&](const QString& query) {
        Params list;
        for (const QString& item : query.split(u'&')) {
            const qsizetype eq = item.indexOf(u'=');
            list.append({item.left(eq), QUrl::fromPercentEncoding(item.mid(eq + 1).toUtf8())});
        }
        return readPeriodChoice(list, Today, Stations);
    };
    // With no step, the query must rebuild the same start, stations and components.
    const PeriodChoiceRead same = reread(choice.query());
    QVERIFY2(same.ok(), qPrintable(same.error));
    QCOMPARE(same.choice.from, choice.from);
    QCOMPARE(same.choice.stations, choice.stations);
    QCOMPARE(same.choice.components, choice.components);
    // One step forward from a month whose given day is the 31st lands on the whole next month, a
    // 28-day February, so the step moves by whole months and does not overflow into March.
    const PeriodChoiceRead next = reread(choice.query(1));
    QCOMPARE(next.choice.from, QDate(2026, 2, 1));
    QCOMPARE(next.choice.to, QDate(2026, 2, 28));
    // A custom span of ten days, from the 1st through the 10th, is used to test stepping
    // backwards.
    choice.span = PeriodChoice::Span::Custom;
    choice.from = QDate(2026, 3, 1);
    choice.to = QDate(2026, 3, 10);
    // Stepping back gives the ten days that end the day before the start: the 19th through the
    // 28th of a 28-day February.
    const PeriodChoiceRead before = reread(choice.query(-1));
    QCOMPARE(before.choice.from, QDate(2026, 2, 19));
    QCOMPARE(before.choice.to, QDate(2026, 2, 28));
}

// Rows either give the refusal text, or give nothing for a query that must be served and must
// rebuild itself through its own query.
void TestWebLogic::trailChoice_data() {
    QTest::addColumn<Params>("query");
    QTest::addColumn<QString>("said"); // a part of the reason; empty: served, and asked for again
                                       // by its own query

    QTest::newRow("nothing: the form alone") << Params{} << QString();
    // Every field at once. before=1200 is the cursor for the older page, and the account contains
    // a space and an ampersand, so encoding is exercised.
    QTest::newRow("a station, a period, an account, an action, a page")
        << params({{"station", "Цех 'Б'"},
                   {"from", "2026-03-01"},
                   {"to", "2026-03-18"},
                   {"account", "иванов & co"},
                   {"action", "weighing.delete"},
                   {"before", "1200"}})
        << QString();
    // An empty from and a blank account count as not given. after=7 is the cursor for the newer
    // page.
    QTest::newRow("the newer page, fields left empty")
        << params({{"station", "Линия 1"}, {"from", ""}, {"account", " "}, {"after", "7"}})
        << QString();
    // The trail uses the same station check and the same messages as the period reader.
    QTest::newRow("no such station")
        << params({{"station", "Линия 9"}}) << QStringLiteral("Станции «Линия 9» нет");
    QTest::newRow("'; DROP in the station")
        << params({{"station", "x'; DROP TABLE kdm_audit_trail; --"}})
        << QStringLiteral("нет в центральной базе");
    // Dates are read by the same rules as the period reader's.
    QTest::newRow("no such day") << params({{"station", "Линия 1"}, {"from", "2026-02-30"}})
                                 << QStringLiteral("не дата");
    QTest::newRow("the wrong way round")
        << params({{"station", "Линия 1"}, {"from", "2026-03-10"}, {"to", "2026-03-01"}})
        << QStringLiteral("позже даты");
    // The action must be one of the names the reader knows.
    QTest::newRow("no such action")
        << params({{"action", "weighing.forge"}}) << QStringLiteral("Действия «weighing.forge»");
    // A page cursor must be a plain number, so any extra text refuses the query.
    QTest::newRow("a page that is no number")
        << params({{"before", "12 OR 1=1"}}) << QStringLiteral("Номер записи");
    // Zero is refused, so a valid cursor is 1 or more.
    QTest::newRow("a page of zero") << params({{"after", "0"}}) << QStringLiteral("Номер записи");
    // Only one of before and after may be given: a page is either older or newer.
    QTest::newRow("both pages") << params({{"before", "5"}, {"after", "3"}})
                                << QStringLiteral("и «before», и «after»");
    // Any field other than station may be given only once.
    QTest::newRow("an account twice")
        << params({{"account", "a"}, {"account", "b"}}) << QStringLiteral("дважды");
    QTest::newRow("an account too long")
        << params({{"account", QString(201, u'a')}}) << QStringLiteral("слишком длинное");
    QTest::newRow("a control character")
        << params({{"account", QStringLiteral("a\u0001b")}}) << QStringLiteral("недопустимые");
}

// For refusal rows the fragment is checked and the row ends. For the others, the choice is rebuilt
// through its own query and must come back the same.
void TestWebLogic::trailChoice() {
    QFETCH(Params, query);
    QFETCH(QString, said);
    const TrailChoiceRead read = readTrailChoice(query, Today, Stations);
    if (!said.isEmpty()) {
        QVERIFY(!read.ok());
        QVERIFY2(read.error.contains(said), qPrintable(read.error));
        return;
    }
    QVERIFY2(read.ok(), qPrintable(read.error));
    const TrailChoice& c = read.choice;
    Params again;
    // SkipEmptyParts matters because an empty choice gives an empty query, and splitting that
    // would produce one nameless item.
    for (const QString& item : c.query(c.before, c.after).split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(u'=');
        again.append({item.left(eq), QUrl::fromPercentEncoding(item.mid(eq + 1).toUtf8())});
    }
    // The rebuilt query must equal the first one, so a link is stable however often it is
    // followed.
    const TrailChoiceRead reread = readTrailChoice(again, Today, Stations);
    QVERIFY2(reread.ok(), qPrintable(reread.error));
    QCOMPARE(reread.choice.query(c.before, c.after), c.query(c.before, c.after));
    // The given fields, and the days as local days, the last one whole.
    for (const auto& [name, value] : query) {
        if (!value.trimmed().isEmpty())
            QVERIFY2(c.query(c.before, c.after).contains(name + u'='), qPrintable(name));
    }
    // The database filter must have a start only when the choice has one.
    const CentralTrail::Filter filter = c.filter();
    QCOMPARE(filter.from.isValid(), c.from.isValid());
    // The end becomes the next day's local midnight, so the last day is taken whole. For example,
    // a choice ending on the 18th gives a bound of 00:00 on the 19th.
    if (c.to.isValid())
        QCOMPARE(filter.to.toLocalTime(), QDateTime(c.to.addDays(1), QTime(0, 0)));
    // One action becomes a one-item list; no action gives an empty list.
    QCOMPARE(filter.actions, c.action.isEmpty() ? QStringList() : QStringList{c.action});
}

// Ages are in seconds before a fixed server time, with -1 meaning the time stays unset. A waiting
// count of -1 is used for stations that give no count.
void TestWebLogic::stationActivity_data() {
    QTest::addColumn<int>("seenSecondsAgo");      // -1: never
    QTest::addColumn<int>("forwardedSecondsAgo"); // -1: never
    QTest::addColumn<qint64>("waiting");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");

    using S = StationActivity::State;
    // Seen 30 s ago with an empty queue counts as forwarding even though the last forward was 5000
    // s ago, because a recent sighting is enough.
    QTest::newRow("showed itself lately, nothing waits")
        << 30 << 5000 << qint64(0) << int(S::Forwarding) << QStringLiteral("передаёт");
    // Changes are waiting, so the station is behind. The text uses the plural form for 25.
    QTest::newRow("showed itself lately, changes wait")
        << 30 << 30 << qint64(25) << int(S::Behind) << QStringLiteral("ждут 25 изменений");
    // For one waiting change the singular wording must be used.
    QTest::newRow("one change waits")
        << 30 << 30 << qint64(1) << int(S::Behind) << QStringLiteral("ждёт 1 изменение");
    // Ten minutes without being seen or forwarding is silent, so the silence threshold lies
    // between 30 and 600 seconds.
    QTest::newRow("silent for ten minutes")
        << 600 << 600 << qint64(0) << int(S::Silent) << QStringLiteral("молчит с ");
    // With no sighting and no count, the state rests on the last forward alone: 60 s ago counts as
    // forwarding.
    QTest::newRow("an earlier version, forwarded lately")
        << -1 << 60 << qint64(-1) << int(S::Forwarding) << QStringLiteral("передаёт");
    // With the same lack of data, an hour since the last forward counts as silent.
    QTest::newRow("an earlier version, nothing for an hour")
        << -1 << 3600 << qint64(-1) << int(S::Silent) << QStringLiteral("молчит с ");
    // Neither time is set, so the state is that nothing has been forwarded yet.
    QTest::newRow("never forwarded")
        << -1 << -1 << qint64(-1) << int(S::Never) << QStringLiteral("ещё ничего");
}

// Builds a station record with the server's time fixed at noon of Today, so each age is exact.
// Unset times keep their default invalid value.
void TestWebLogic::stationActivity() {
    QFETCH(int, seenSecondsAgo);
    QFETCH(int, forwardedSecondsAgo);
    QFETCH(qint64, waiting);
    CentralStation station;
    station.serverNow = QDateTime(Today, QTime(12, 0));
    if (seenSecondsAgo >= 0)
        station.seenAt = station.serverNow.addSecs(-seenSecondsAgo);
    if (forwardedSecondsAgo >= 0)
        station.lastForwardedAt = station.serverNow.addSecs(-forwardedSecondsAgo);
    station.waiting = waiting;
    // The leading :: selects the free function, because inside this class the bare name
    // stationActivity means this slot.
    const StationActivity activity = ::stationActivity(station);
    QTEST(int(activity.state), "state");
    QFETCH(QString, text);
    QVERIFY2(activity.text.contains(text), qPrintable(activity.text));
}

// The temporary directory and its users file are removed when the test ends.
void TestWebLogic::usersFileHoldsSaltedSlowHashes() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("users"));
    // setPassword and remove return an empty string on success and error text otherwise. A missing
    // file is created on first use.
    QCOMPARE(WebUsers::setPassword(file, QStringLiteral("anna"), QStringLiteral("пароль-1")),
             QString());
    QCOMPARE(WebUsers::setPassword(file, QStringLiteral("boris"), QStringLiteral("пароль-1")),
             QString());
    QFile text(file);
    QVERIFY(text.open(QIODevice::ReadOnly));
    // Two lines, each ending in '\n', split into three parts, the last of which is empty.
    const QList<QByteArray> lines = text.readAll().split('\n');
    // No password in the clear; the same password salted differently; the file's own rights.
    QCOMPARE(lines.size(), 3);
    QVERIFY(!lines[0].contains(QStringLiteral("пароль").toUtf8()));
    // Colon-separated fields 1 and 2 must be the hashing scheme and the iteration count from
    // WebUsers::Iterations.
    QCOMPARE(lines[0].split(':').mid(1, 2),
             (QList<QByteArray>{"pbkdf2-sha256", QByteArray::number(WebUsers::Iterations)}));
    // Field 4 must differ between the two users although their passwords are equal, so each line
    // is hashed with a salt of its own.
    QVERIFY(lines[0].split(':').value(4) != lines[1].split(':').value(4));
#ifdef Q_OS_UNIX
    // Windows has no such bits: the access list of the folder the installer makes protects it.
    QCOMPARE(text.permissions() & (QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
#endif
    text.close(); // Windows replaces no file another handle holds open

    // load returns an empty string when the file was read without problems.
    WebUsers users;
    QCOMPARE(users.load(file), QString());
    QVERIFY(users.verify(QStringLiteral("anna"), QStringLiteral("пароль-1")));
    QVERIFY(!users.verify(QStringLiteral("anna"), QStringLiteral("пароль-2")));
    // An unknown user is refused like a wrong password.
    QVERIFY(!users.verify(QStringLiteral("carl"), QStringLiteral("пароль-1")));
    // A 2000-character password must fail verification.
    QVERIFY(!users.verify(QStringLiteral("anna"), QString(2000, u'x')));

    // A new password replaces the old; a removed user is gone; the other stays.
    QCOMPARE(WebUsers::setPassword(file, QStringLiteral("anna"), QStringLiteral("новый")),
             QString());
    // Removing a user a second time must report an error.
    QCOMPARE(WebUsers::remove(file, QStringLiteral("boris")), QString());
    QVERIFY(!WebUsers::remove(file, QStringLiteral("boris")).isEmpty());
    // The file is loaded again before checking, so verify is tested against the file as changed.
    QCOMPARE(users.load(file), QString());
    QVERIFY(users.verify(QStringLiteral("anna"), QStringLiteral("новый")));
    QVERIFY(!users.verify(QStringLiteral("anna"), QStringLiteral("пароль-1")));
    QVERIFY(!users.contains(QStringLiteral("boris")));

    // Names that would break the file's lines are refused; a damaged line is told.
    for (const QString& bad :
         {QString(), QStringLiteral("a:b"), QStringLiteral("a b"), QString(65, u'a')})
        QVERIFY(!WebUsers::setPassword(file, bad, QStringLiteral("x")).isEmpty());
    text.close();
    QVERIFY(text.open(QIODevice::Append));
    text.write("mallory:plain:secret\n");
    text.close();
    QVERIFY(users.load(file).contains(QStringLiteral("line 2")));
}

// The lifetime is ten minutes. The clock is a lambda over a local the test advances, so no real
// time passes.
void TestWebLogic::sessionsEndAfterTheirLifetime() {
    auto now = std::chrono::steady_clock::time_point{};
    WebSessions sessions(std::chrono::minutes(10), [&] { return now; });
    const QByteArray token = sessions.open(QStringLiteral("anna"));
    // A token is at least 40 bytes, and a second session for the same user gets a different token.
    QVERIFY(token.size() >= 40);
    QVERIFY(sessions.open(QStringLiteral("anna")) != token);
    now += std::chrono::minutes(9);
    QCOMPARE(sessions.user(token), std::optional<QString>(QStringLiteral("anna")));
    // Used: ten more minutes from now.
    now += std::chrono::minutes(9);
    QCOMPARE(sessions.user(token), std::optional<QString>(QStringLiteral("anna")));
    // Eleven idle minutes is past the ten-minute lifetime, so the session has ended.
    now += std::chrono::minutes(11);
    QCOMPARE(sessions.user(token), std::nullopt);
    // A token that was never issued has no user.
    QCOMPARE(sessions.user("forged"), std::nullopt);
    const QByteArray other = sessions.open(QStringLiteral("boris"));
    // close ends a session at once, without waiting for its lifetime.
    sessions.close(other);
    QCOMPARE(sessions.user(other), std::nullopt);
}

// The throttle reads the same test-driven clock as the sessions do.
void TestWebLogic::failedLoginsAreSlowedPerAddress() {
    auto now = std::chrono::steady_clock::time_point{};
    LoginThrottle throttle([&] { return now; });
    const QString a = QStringLiteral("192.0.2.1");
    const QString b = QStringLiteral("192.0.2.2");
    // One failure short of LoginThrottle::FreeFailures causes no wait.
    for (int i = 0; i < LoginThrottle::FreeFailures - 1; ++i) {
        throttle.failed(a);
        QCOMPARE(throttle.waitSeconds(a), 0);
    }
    // Then pauses that double: 2, 4, 8 s ...
    QList<int> pauses;
    // Each further failure sets a pause. Advancing the clock by exactly that pause brings the wait
    // back to zero, so the pause runs from the last failure.
    for (int i = 0; i < 4; ++i) {
        throttle.failed(a);
        pauses << throttle.waitSeconds(a);
        now += std::chrono::seconds(pauses.last());
        QCOMPARE(throttle.waitSeconds(a), 0);
    }
    // The pauses double: 2, 4, 8, 16 seconds.
    QCOMPARE(pauses, (QList<int>{2, 4, 8, 16}));
    // Another address is not slowed; one that logs in is forgiven.
    QCOMPARE(throttle.waitSeconds(b), 0);
    // Thirty more failures would double the pause far beyond any use, but it stops at 15 minutes,
    // that is 900 seconds.
    for (int i = 0; i < 30; ++i)
        throttle.failed(a);
    QCOMPARE(throttle.waitSeconds(a), 15 * 60);
    // A successful login clears the address's record.
    throttle.succeeded(a);
    QCOMPARE(throttle.waitSeconds(a), 0);
}

// The web column holds the lines of the [Web] section. Each %1 is replaced by the path of an
// existing empty file, so certificate and users paths can be read.
void TestWebLogic::configurationSafety_data() {
    QTest::addColumn<QString>("web"); // section [Web]
    QTest::addColumn<QString>("problem");

    // Listening on loopback alone needs neither TLS nor users.
    QTest::newRow("this machine only, no login")
        << QStringLiteral("Listen=127.0.0.1:8718") << QString();
    // Listening on every IPv4 interface without TLS is refused.
    QTest::newRow("any address, no TLS")
        << QStringLiteral("Listen=0.0.0.0:8718") << QStringLiteral("needs TLS");
    // A non-loopback address with TLS but no users is still refused. The message names both needs.
    QTest::newRow("another address with TLS, no users")
        << QStringLiteral("Listen=192.0.2.5:8443\nCertificate=%1\nKey=%1")
        << QStringLiteral("needs TLS (Certificate= and Key=) and users");
    // A users file without TLS is refused even on loopback, since a password would be sent in
    // clear.
    QTest::newRow("users without TLS")
        << QStringLiteral("Listen=127.0.0.1:8718\nUsers=%1") << QStringLiteral("needs TLS");
    // IPv6 any-address with TLS and users is accepted.
    QTest::newRow("another address with TLS and users")
        << QStringLiteral("Listen=[::]:8443\nCertificate=%1\nKey=%1\nUsers=%1") << QString();
    // A bare port without an address is refused.
    QTest::newRow("not address:port")
        << QStringLiteral("Listen=8718") << QStringLiteral("not address:port");
    // Certificate without Key is refused.
    QTest::newRow("a key missing")
        << QStringLiteral("Listen=127.0.0.1:1\nCertificate=%1") << QStringLiteral("Key= is not");
    // Paths that cannot be read are reported.
    QTest::newRow("a file that is not there")
        << QStringLiteral("Listen=127.0.0.1:1\nCertificate=/nonexistent\nKey=/nonexistent")
        << QStringLiteral("cannot be read");
    // The message quotes the offending line itself.
    QTest::newRow("threads out of range")
        << QStringLiteral("Threads=100000") << QStringLiteral("Threads=100000");
}

// Writes a config file with a [Central] section and the row's [Web] lines, reads it, and checks
// that it is accepted or that the expected problem appears.
void TestWebLogic::configurationSafety() {
    QFETCH(QString, web);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const QString any = dir.filePath(QStringLiteral("some.pem"));
    // Creates the empty file that every %1 points to. It only has to exist and be readable.
    QFile(any).open(QIODevice::WriteOnly);
    const QString file = dir.filePath(QStringLiteral("web.ini"));
    QFile ini(file);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Central]\nHost=db1\n[Web]\n%1\n").arg(web.arg(any)).toUtf8());
    ini.close();
    const WebConfigRead read = readWebConfig(file);
    // problems holds every complaint; they are joined with newlines so one fragment can be
    // searched across all of them.
    if (problem.isEmpty())
        QVERIFY2(read.ok(), qPrintable(read.problems.join(u'\n')));
    else
        QVERIFY2(read.problems.join(u'\n').contains(problem),
                 qPrintable(read.problems.join(u'\n')));
    QVERIFY(isLoopbackHost(QStringLiteral("127.0.0.2")) && isLoopbackHost(QStringLiteral("::1")) &&
            !isLoopbackHost(QStringLiteral("127.0.0.256")) &&
            !isLoopbackHost(QStringLiteral("128.0.0.1")));
}

// All five characters that matter in HTML text and attribute values are escaped; the single quote
// becomes a numeric entity.
void TestWebLogic::textIsEscapedForThePage() {
    QCOMPARE(Html::escape(QStringLiteral("<script>alert('x') & \"y\"</script>")),
             QStringLiteral("&lt;script&gt;alert(&#39;x&#39;) &amp; &quot;y&quot;&lt;/script&gt;"));
    // The message given to errorDocument is escaped before it goes into the page, so the raw tag
    // must not appear anywhere in the document.
    const QByteArray page = Html::errorDocument(400, QStringLiteral("Станции «<b>» нет."));
    QVERIFY(page.contains(QStringLiteral("Станции «&lt;b&gt;» нет.").toUtf8()));
    QVERIFY(!page.contains("<b>"));
}

// Many requests for the same choice at once make one reading; a failed one is not kept, and a
// reading older than its freshness is made again.
void TestWebLogic::readingsAreSharedWhileFresh() {
    using Readings = SharedReadings<int>;
    // Counts how many times a reading function actually ran.
    std::atomic<int> reads{0};
    // Until release is fulfilled, every slowRead blocks. The shared_future lets each thread wait
    // on the same release.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // A freshness of one hour, so nothing goes stale during this part of the test.
    Readings shared(std::chrono::hours(1));
    const auto slowRead = [&] {
        ++reads;
        released.wait();
        return Readings::Result{42, {}};
    };
    std::vector<std::future<Readings::Result>> asked;
    // Eight threads ask for the same key at once while the first reading is still blocked.
    for (int i = 0; i < 8; ++i)
        asked.push_back(
            std::async(std::launch::async, [&] { return shared.get("year", slowRead); }));
    // QTRY waits until the first reading has started. The count must settle at 1 because the other
    // seven wait for its result instead of reading.
    QTRY_COMPARE(reads.load(), 1);
    release.set_value();
    for (auto& answer : asked)
        QCOMPARE(answer.get().value, 42);
    // All eight got 42, and the reading still ran only once.
    QCOMPARE(reads.load(), 1);
    // A different key makes a reading of its own. The release has already happened, so it returns
    // at once.
    QCOMPARE(shared.get("another year", slowRead).value, 42);
    QCOMPARE(reads.load(), 2);

    // Returns a result with error text, which makes ok() false.
    const auto failing = [&] {
        ++reads;
        return Readings::Result{0, QStringLiteral("нет связи")};
    };
    QVERIFY(!shared.get("failing", failing).ok());
    QVERIFY(!shared.get("failing", failing).ok());
    // A failed result is not kept: each of the two calls read again, bringing the count from 2 to
    // 4.
    QCOMPARE(reads.load(), 4);

    // A freshness of zero makes every reading stale as soon as it is made, so each get reads again
    // and the count goes from 4 to 6.
    Readings stale(std::chrono::milliseconds(0));
    QCOMPARE(stale.get("year", slowRead).value, 42);
    QCOMPARE(stale.get("year", slowRead).value, 42);
    QCOMPARE(reads.load(), 6);
}

// Provides main with a QCoreApplication. The moc include is needed because the Q_OBJECT class is
// defined in this .cpp.
QTEST_GUILESS_MAIN(TestWebLogic)
#include "tst_weblogic.moc"
