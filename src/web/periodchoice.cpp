#include "web/periodchoice.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

constexpr int MaxStations = 500;
// Bars in a chart at most; more would be thinner than a pixel on paper.
constexpr int MaxBars = 400;

const QStringList SpanNames{QStringLiteral("day"), QStringLiteral("week"), QStringLiteral("month"),
                            QStringLiteral("year"), QStringLiteral("custom")};
const QStringList BinNames{QStringLiteral("hour"), QStringLiteral("day"), QStringLiteral("week"),
                           QStringLiteral("month")};

QString dateText(QDate date) {
    return date.toString(Qt::ISODate);
}

// The span's days around `date`.
std::pair<QDate, QDate> spanDays(PeriodChoice::Span span, QDate date) {
    switch (span) {
    case PeriodChoice::Span::Day:
    case PeriodChoice::Span::Custom:
        return {date, date};
    case PeriodChoice::Span::Week: {
        const QDate monday = date.addDays(1 - date.dayOfWeek());
        return {monday, monday.addDays(6)};
    }
    case PeriodChoice::Span::Month: {
        const QDate first(date.year(), date.month(), 1);
        return {first, first.addMonths(1).addDays(-1)};
    }
    case PeriodChoice::Span::Year:
        return {QDate(date.year(), 1, 1), QDate(date.year(), 12, 31)};
    }
    return {date, date};
}

int barsOf(QDate from, QDate to, BinSize bins) {
    switch (bins) {
    case BinSize::Hour:
        return 24;
    case BinSize::Day:
        return int(from.daysTo(to)) + 1;
    case BinSize::Week:
        return int(from.addDays(1 - from.dayOfWeek()).daysTo(to)) / 7 + 1;
    case BinSize::Month:
        return (to.year() - from.year()) * 12 + to.month() - from.month() + 1;
    }
    return 0;
}

// The bars that suit a period on a page that may be a phone's: hours of one day, days up to two
// months, weeks up to a quarter, months beyond (a year is twelve bars that a phone shows and the
// monthly totals give at once; its weeks are there when asked for).
BinSize defaultBins(QDate from, QDate to) {
    const qint64 days = from.daysTo(to) + 1;
    if (days == 1)
        return BinSize::Hour;
    if (days <= 62)
        return BinSize::Day;
    if (days <= 92)
        return BinSize::Week;
    return BinSize::Month;
}

QString monthName(int month) {
    static const QStringList names{
        QStringLiteral("январь"),  QStringLiteral("февраль"), QStringLiteral("март"),
        QStringLiteral("апрель"),  QStringLiteral("май"),     QStringLiteral("июнь"),
        QStringLiteral("июль"),    QStringLiteral("август"),  QStringLiteral("сентябрь"),
        QStringLiteral("октябрь"), QStringLiteral("ноябрь"),  QStringLiteral("декабрь")};
    return names.value(month - 1);
}

} // namespace

QString PeriodChoice::spanName(Span span) {
    return SpanNames.value(int(span));
}

QString PeriodChoice::binsName(BinSize bins) {
    return BinNames.value(int(bins));
}

QString PeriodChoice::query(int step) const {
    return query(step, bins);
}

QString PeriodChoice::query(int step, BinSize otherBins) const {
    QStringList items;
    auto add = [&](const char* name, const QString& value) {
        items << QString::fromLatin1(name) + u'=' +
                     QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    add("span", spanName(span));
    if (span == Span::Custom) {
        const qint64 days = from.daysTo(to) + 1;
        add("from", dateText(from.addDays(step * days)));
        add("to", dateText(to.addDays(step * days)));
    } else {
        QDate moved = date;
        switch (span) {
        case Span::Day:
            moved = date.addDays(step);
            break;
        case Span::Week:
            moved = date.addDays(7 * step);
            break;
        case Span::Month:
            moved = date.addMonths(step);
            break;
        case Span::Year:
            moved = date.addYears(step);
            break;
        case Span::Custom:
            break;
        }
        add("date", dateText(moved));
    }
    for (const QString& station : stations)
        add("station", station);
    if (!components.isAll())
        add("components", components.text());
    // A step leaves the bars to suit the new period.
    if (step == 0)
        add("bins", binsName(otherBins));
    return items.join(u'&');
}

QString PeriodChoice::title() const {
    const QString full = QStringLiteral("dd.MM.yyyy");
    switch (span) {
    case Span::Day:
        return from.toString(full);
    case Span::Week:
        return QStringLiteral("неделя %1–%2")
            .arg(from.toString(QStringLiteral("dd.MM")), to.toString(full));
    case Span::Month:
        return QStringLiteral("%1 %2").arg(monthName(from.month())).arg(from.year());
    case Span::Year:
        return QStringLiteral("%1 год").arg(from.year());
    case Span::Custom:
        break;
    }
    return from == to ? from.toString(full)
                      : QStringLiteral("%1–%2").arg(from.toString(full), to.toString(full));
}

PeriodChoiceRead readPeriodChoice(const QList<std::pair<QString, QString>>& params, QDate today,
                                  const QStringList& stations) {
    PeriodChoiceRead read;
    PeriodChoice& c = read.choice;
    auto fail = [&](const QString& error) {
        read.error = error;
        return read;
    };
    QHash<QString, QString> single;
    static const QStringList singles{QStringLiteral("span"),       QStringLiteral("date"),
                                     QStringLiteral("from"),       QStringLiteral("to"),
                                     QStringLiteral("components"), QStringLiteral("bins")};
    for (const auto& [name, value] : params) {
        if (const QString problem = queryValueProblem(name, value); !problem.isEmpty())
            return fail(problem);
        // A field of the form left empty is a parameter not given.
        if (value.trimmed().isEmpty())
            continue;
        if (name == u"station") {
            if (c.stations.size() >= MaxStations)
                return fail(QStringLiteral("Выбрано слишком много станций."));
            if (!stations.contains(value))
                return fail(QStringLiteral("Станции «%1» нет в центральной базе.").arg(value));
            if (!c.stations.contains(value))
                c.stations << value;
        } else if (singles.contains(name)) {
            if (single.contains(name))
                return fail(QStringLiteral("Параметр «%1» указан дважды.").arg(name));
            single.insert(name, value);
        }
    }
    auto date = [&](const QString& name, QDate& into) {
        return readQueryDate(single.value(name), today, into);
    };

    const QString spanText = single.value(QStringLiteral("span"), QStringLiteral("month"));
    const qsizetype spanIndex = SpanNames.indexOf(spanText);
    if (spanIndex < 0)
        return fail(QStringLiteral("Неизвестный период «%1»: день, неделя, месяц, год или даты "
                                   "«с» и «по».")
                        .arg(spanText.left(40)));
    c.span = PeriodChoice::Span(spanIndex);
    if (c.span == PeriodChoice::Span::Custom) {
        if (!single.contains(QStringLiteral("from")) || !single.contains(QStringLiteral("to")))
            return fail(QStringLiteral("Укажите обе даты периода: «с» и «по»."));
        if (QString why = date(QStringLiteral("from"), c.from); !why.isEmpty())
            return fail(why);
        if (QString why = date(QStringLiteral("to"), c.to); !why.isEmpty())
            return fail(why);
        if (c.from > c.to)
            return fail(QStringLiteral("Дата «с» (%1) позже даты «по» (%2).")
                            .arg(c.from.toString(QStringLiteral("dd.MM.yyyy")),
                                 c.to.toString(QStringLiteral("dd.MM.yyyy"))));
        c.date = c.from;
    } else {
        c.date = today;
        if (single.contains(QStringLiteral("date"))) {
            if (QString why = date(QStringLiteral("date"), c.date); !why.isEmpty())
                return fail(why);
        }
        std::tie(c.from, c.to) = spanDays(c.span, c.date);
        c.from = std::max(c.from, EarliestDate);
        c.to = std::min(c.to, LatestDate);
    }

    if (single.contains(QStringLiteral("components"))) {
        const ComponentChoiceEntry entry =
            ComponentChoice::parse(single.value(QStringLiteral("components")));
        if (!entry.ok())
            return fail(entry.error);
        c.components = entry.choice;
    }

    c.bins = defaultBins(c.from, c.to);
    if (single.contains(QStringLiteral("bins"))) {
        const QString text = single.value(QStringLiteral("bins"));
        const qsizetype index = BinNames.indexOf(text);
        if (index < 0)
            return fail(QStringLiteral("Неизвестные столбцы «%1»: по часам, дням, неделям или "
                                       "месяцам.")
                            .arg(text.left(40)));
        c.bins = BinSize(index);
    }
    if (c.bins == BinSize::Hour && c.from != c.to)
        return fail(QStringLiteral("По часам показывается только один день."));
    if (c.bins != BinSize::Hour && c.from == c.to)
        c.bins = BinSize::Hour;
    if (barsOf(c.from, c.to, c.bins) > MaxBars)
        return fail(QStringLiteral("Слишком много столбцов для такого периода: выберите столбцы "
                                   "по неделям или по месяцам."));
    return read;
}

QString queryValueProblem(const QString& name, const QString& value) {
    if (value.size() > MaxQueryTextLength)
        return QStringLiteral("Значение параметра «%1» слишком длинное (больше %2 знаков).")
            .arg(name.left(40), QString::number(MaxQueryTextLength));
    for (const QChar ch : value) {
        if (ch.category() == QChar::Other_Control || ch == QChar::ReplacementCharacter)
            return QStringLiteral("В значении параметра «%1» недопустимые знаки.")
                .arg(name.left(40));
    }
    return {};
}

QString readQueryDate(const QString& value, QDate today, QDate& into) {
    const QString text = value.trimmed();
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    into = form.match(text).hasMatch() ? QDate::fromString(text, Qt::ISODate) : QDate();
    if (!into.isValid())
        return QStringLiteral("«%1» — не дата: укажите дату в виде ГГГГ-ММ-ДД, например %2.")
            .arg(text.left(40), dateText(today));
    if (into < EarliestDate || into > LatestDate)
        return QStringLiteral("Дата %1 вне допустимых пределов (%2–%3).")
            .arg(into.toString(QStringLiteral("dd.MM.yyyy")),
                 EarliestDate.toString(QStringLiteral("dd.MM.yyyy")),
                 LatestDate.toString(QStringLiteral("dd.MM.yyyy")));
    return {};
}
