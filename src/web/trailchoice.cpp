/*
 * Moves the trail page's choice between the address query and a TrailChoice. readTrailChoice
 * checks the parameters in a fixed order and stops at the first error. query() writes a choice
 * back out as parameters for links. filter() passes the dates through setAuditPeriod and copies
 * the result into the central trail's filter.
 */
#include "web/trailchoice.h"

#include "reports/auditlog.h"
#include "web/periodchoice.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>

namespace {

// The largest record number a query may name (any seq a trail reaches).
constexpr qint64 MaxSeq = qint64(1) << 53;

} // namespace

// Empty values are left out, so a choice with only a station gives "station=NAME". The page comes
// from the arguments, not from the choice's own before and after. A value of 0 or below is
// omitted, so query() with no arguments names the newest page.
QString TrailChoice::query(qint64 pageBefore, qint64 pageAfter) const {
    QStringList parts;
    auto add = [&](const char* name, const QString& value) {
        if (!value.isEmpty())
            parts << QString::fromLatin1(name) + u'=' +
                         QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    add("station", station);
    add("from", from.isValid() ? from.toString(Qt::ISODate) : QString());
    add("to", to.isValid() ? to.toString(Qt::ISODate) : QString());
    add("account", account);
    add("action", action);
    add("before", pageBefore > 0 ? QString::number(pageBefore) : QString());
    add("after", pageAfter > 0 ? QString::number(pageAfter) : QString());
    return parts.join(u'&');
}

// before and after stay out of the filter; only station, days, account and action go into it.
CentralTrail::Filter TrailChoice::filter() const {
    AuditFilter days;
    setAuditPeriod(days, from, to);
    CentralTrail::Filter f;
    f.station = station;
    f.from = days.from;
    f.to = days.to;
    f.account = account;
    // An empty action leaves actions unset, which the choice treats as every action.
    if (!action.isEmpty())
        f.actions = {action};
    return f;
}

// On failure, the choice holds only what was read before the error, so callers must test ok()
// before using it.
TrailChoiceRead readTrailChoice(const QList<std::pair<QString, QString>>& params, QDate today,
                                const QStringList& stations) {
    TrailChoiceRead read;
    TrailChoice& c = read.choice;
    // Returns a copy of read with the error set, so every early return carries the fields read up
    // to then.
    auto fail = [&](const QString& error) {
        read.error = error;
        return read;
    };
    static const QStringList names{QStringLiteral("station"), QStringLiteral("from"),
                                   QStringLiteral("to"),      QStringLiteral("account"),
                                   QStringLiteral("action"),  QStringLiteral("before"),
                                   QStringLiteral("after")};
    QHash<QString, QString> given;
    for (const auto& [name, value] : params) {
        // Every parameter, known or not, is checked by queryValueProblem first, so an unknown name
        // with a bad value still fails.
        if (const QString problem = queryValueProblem(name, value); !problem.isEmpty())
            return fail(problem);
        // A field of the form left empty is a parameter not given.
        if (!names.contains(name) || value.trimmed().isEmpty())
            continue;
        // Duplicates count only among known, non-empty values: "station=&station=A" passes, while
        // "station=A&station=B" fails.
        if (given.contains(name))
            return fail(QStringLiteral("Параметр «%1» указан дважды.").arg(name));
        // Values are kept trimmed, so " A " is matched against the stations as "A".
        given.insert(name, value.trimmed());
    }
    c.station = given.value(QStringLiteral("station"));
    // The name must equal one of the stations exactly, case included.
    if (!c.station.isEmpty() && !stations.contains(c.station))
        return fail(QStringLiteral("Станции «%1» нет в центральной базе.").arg(c.station));
    // Each date given is parsed against today and written through the pointer into c.from or c.to.
    for (const auto& [name, date] :
         {std::pair{QStringLiteral("from"), &c.from}, std::pair{QStringLiteral("to"), &c.to}}) {
        if (!given.contains(name))
            continue;
        if (const QString error = readQueryDate(given.value(name), today, *date); !error.isEmpty())
            return fail(error);
    }
    // This check runs only when both dates are set; either one alone leaves the other end open.
    if (c.from.isValid() && c.to.isValid() && c.from > c.to)
        return fail(QStringLiteral("Дата начала %1 позже даты конца %2.")
                        .arg(c.from.toString(QStringLiteral("dd.MM.yyyy")),
                             c.to.toString(QStringLiteral("dd.MM.yyyy"))));
    c.account = given.value(QStringLiteral("account"));
    c.action = given.value(QStringLiteral("action"));
    // Any value echoed in an error message is cut to 40 characters.
    if (!c.action.isEmpty() && !auditActions().contains(c.action))
        return fail(QStringLiteral("Действия «%1» в журнале нет.").arg(c.action.left(40)));
    // At most 16 digits keeps toLongLong in range. Text that does not match, or is all zeros,
    // becomes 0 and fails below. "12a" fails this way, and so does 9007199254740993: it has 16
    // digits but lies above MaxSeq.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,16}$"));
    for (const auto& [name, seq] : {std::pair{QStringLiteral("before"), &c.before},
                                    std::pair{QStringLiteral("after"), &c.after}}) {
        if (!given.contains(name))
            continue;
        const QString text = given.value(name);
        *seq = digits.match(text).hasMatch() ? text.toLongLong() : 0;
        if (*seq <= 0 || *seq > MaxSeq)
            return fail(QStringLiteral("Номер записи «%1» указан неверно.").arg(text.left(40)));
    }
    // At most one page boundary may be named.
    if (c.before > 0 && c.after > 0)
        return fail(QStringLiteral("Страница журнала указана дважды: и «before», и «after»."));
    return read;
}
