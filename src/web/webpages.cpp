/*
 * Builds the web interface's HTML pages and CSV downloads from views read from the central
 * database: today's totals, a period's summary with its chart, the stations list, the login form
 * and the change trail. Helpers in the anonymous namespace format numbers and times in the Russian
 * locale. They also gather station-component totals by station or by component, and write the
 * tables. Station names, captions, queries and record cells go through escape before entering
 * HTML. The period page draws its chart through chartFigure and may keep the result in a
 * FigureCache, keyed by a hash of everything the chart is drawn from.
 */
#include "web/webpages.h"

#include "reports/auditlog.h"
#include "reports/componentsummary.h"
#include "reports/csvformat.h"
#include "reports/productionsummary.h"
#include "web/chartfigure.h"
#include "web/stationactivity.h"
#include "weighings/weighingsformat.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <QLocale>
#include <QMap>
#include <QSize>

#include <cmath>

namespace {

using Html::escape;

// One fixed locale is used for all numbers and sums, so their grouping and decimal signs do not
// depend on the server's locale.
const QLocale Russian(QLocale::Russian, QLocale::Russia);

QString countText(qint64 n) {
    return Russian.toString(n);
}

QString sumText(const WeightSum& sum) {
    return weighingsSumDisplay(sum, Russian);
}

// A chart's bar value as the summary table shows sums: in fixed point where it fits.
QString barSumText(double value) {
    // Rebuilds a WeightSum from a chart's double so that it prints as the summary's sums do. A
    // value under WeightSumFixedPointLimit is rounded to ten-thousandths: 12.34567 gives 123457. A
    // larger value, NaN or infinity is marked as not fitting.
    WeightSum sum;
    sum.total = value;
    sum.fits = std::isfinite(value) && std::abs(value) < WeightSumFixedPointLimit;
    sum.tenThousandths = sum.fits ? std::llround(value * 10000.0) : 0;
    return sumText(sum);
}

// A time on the given local day shows only the clock, another time adds its date, and an invalid
// time shows a dash. If today is invalid, every valid time shows its date.
QString timeText(const QDateTime& at, QDate today) {
    if (!at.isValid())
        return QStringLiteral("—");
    const QDateTime local = at.toLocalTime();
    return local.date() == today ? local.toString(QStringLiteral("HH:mm:ss"))
                                 : local.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

// Component 0 is labelled as having no number.
QString componentName(int component) {
    return component == 0 ? QStringLiteral("без номера")
                          : QStringLiteral("Компонент %1").arg(component);
}

// A table of counts and sums by component, with their total under it.
QString componentTable(const QList<ComponentTotal>& rows, const QString& caption) {
    QString html =
        QStringLiteral("<div class=\"scroll\"><table>\n<caption>%1</caption>\n<thead><tr>"
                       "<th scope=\"col\">Компонент</th><th scope=\"col\" "
                       "class=\"n\">Отвесов</th><th scope=\"col\" class=\"n\">Вес</th>"
                       "</tr></thead>\n<tbody>\n")
            .arg(escape(caption));
    // The footer adds up only the rows passed in, combining sums through addWeightSums.
    qint64 count = 0;
    WeightSum sum;
    for (const ComponentTotal& t : rows) {
        html += QStringLiteral("<tr><th scope=\"row\">%1</th><td class=\"n\">%2</td><td "
                               "class=\"n\">%3</td></tr>\n")
                    .arg(escape(componentName(t.component)), countText(t.count), sumText(t.sum));
        count += t.count;
        sum = addWeightSums(sum, t.sum);
    }
    html += QStringLiteral("</tbody>\n<tfoot><tr><th scope=\"row\">Всего</th><td class=\"n\">%1"
                           "</td><td class=\"n\">%2</td></tr></tfoot>\n</table></div>\n")
                .arg(countText(count), sumText(sum));
    return html;
}

// The totals of each station, by component.
QMap<QString, QList<ComponentTotal>> byStation(const QList<StationComponentTotal>& totals,
                                               const ComponentChoice& choice = {}) {
    // QMap orders stations by name, and each station's list keeps the order of the totals. A
    // component the choice does not contain is dropped.
    QMap<QString, QList<ComponentTotal>> result;
    for (const StationComponentTotal& t : totals) {
        if (choice.contains(t.total.component))
            result[t.station] << t.total;
    }
    return result;
}

// Every station's totals added up by component.
QList<ComponentTotal> byComponent(const QList<StationComponentTotal>& totals,
                                  const ComponentChoice& choice = {}) {
    // Keyed by component, so values() comes out sorted by component number. sums[...] creates an
    // empty entry the first time a component is seen, which is why component is set on each pass.
    QMap<int, ComponentTotal> sums;
    for (const StationComponentTotal& t : totals) {
        if (!choice.contains(t.total.component))
            continue;
        ComponentTotal& sum = sums[t.total.component];
        sum.component = t.total.component;
        sum.count += t.total.count;
        sum.sum = addWeightSums(sum.sum, t.total.sum);
    }
    return sums.values();
}

// Gives the CSS class for each state. Never breaks out of the switch to share the final return,
// which also covers any value outside the enum.
QString stateClass(StationActivity::State state) {
    switch (state) {
    case StationActivity::State::Forwarding:
        return QStringLiteral("forwarding");
    case StationActivity::State::Behind:
        return QStringLiteral("behind");
    case StationActivity::State::Silent:
        return QStringLiteral("silent");
    case StationActivity::State::Never:
        break;
    }
    return QStringLiteral("never");
}

QString stateBadge(const CentralStation& station) {
    const StationActivity activity = stationActivity(station);
    return QStringLiteral("<span class=\"state %1\">%2</span>")
        .arg(stateClass(activity.state), escape(activity.text));
}

// Attribute text for option and checkbox markup, empty when false.
QString selected(bool yes) {
    return yes ? QStringLiteral(" selected") : QString();
}

QString checked(bool yes) {
    return yes ? QStringLiteral(" checked") : QString();
}

// The production chart of the chosen bars, as the desktop draws it.
ProductionSummary productionOf(const PeriodView& view) {
    // Both series are binned over the choice's from and to. Rows of components outside the choice
    // are dropped. Hour bins place a row by its hour, and other sizes by its day.
    const PeriodChoice& c = view.choice;
    ProductionSummary production{StackedBins(c.from, c.to), StackedBins(c.from, c.to)};
    for (const BinTotal& t : view.bins) {
        if (!c.components.contains(t.component))
            continue;
        const int bin = production.weights.binSize() == BinSize::Hour
                            ? production.weights.binOfHour(t.hour)
                            : production.weights.binOfDay(t.day);
        production.weights.add(bin, t.component, t.sum.total);
        production.counts.add(bin, t.component, double(t.count));
    }
    // Week and month bars are regrouped by grouped() from the bins filled above, for weights and
    // counts alike.
    if (c.bins == BinSize::Week || c.bins == BinSize::Month)
        production = {production.weights.grouped(c.bins), production.counts.grouped(c.bins)};
    return production;
}

// What the production chart is drawn from, as a key: its period, bars and every value.
QByteArray figureKey(const ProductionSummary& production, QSize size) {
    // Streams the period, bar size, bar count, each series with every bar value, and the picture
    // size, then hashes the stream with SHA-256. The same chart drawn again therefore gives the
    // same key, and any changed value gives another.
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    for (const StackedBins* bins : {&production.weights, &production.counts}) {
        out << bins->from() << bins->to() << int(bins->binSize()) << bins->binCount();
        for (const int series : bins->series()) {
            out << series;
            for (int bin = 0; bin < bins->binCount(); ++bin)
                out << bins->value(bin, series);
        }
    }
    out << size;
    return QCryptographicHash::hash(key, QCryptographicHash::Sha256);
}

// The chart's bars as a table: its text alternative in full.
QString barsTable(const ProductionSummary& production) {
    const StackedBins& weights = production.weights;
    const QList<int> series = weights.series();
    // There is one column per series of weights, then the bar's total weight and its count. Counts
    // are kept as doubles in the chart and are rounded back with llround for display.
    QString html = QStringLiteral("<details><summary>Таблица графика</summary><div "
                                  "class=\"scroll\"><table>\n<thead><tr><th scope=\"col\">"
                                  "Столбец</th>");
    for (const int component : series)
        html += QStringLiteral("<th scope=\"col\" class=\"n\">%1, вес</th>")
                    .arg(escape(componentName(component)));
    html += QStringLiteral("<th scope=\"col\" class=\"n\">Всего, вес</th><th scope=\"col\" "
                           "class=\"n\">Отвесов</th></tr></thead>\n<tbody>\n");
    for (int bin = 0; bin < weights.binCount(); ++bin) {
        html += QStringLiteral("<tr><th scope=\"row\">%1</th>").arg(escape(weights.binTitle(bin)));
        for (const int component : series)
            html += QStringLiteral("<td class=\"n\">%1</td>")
                        .arg(barSumText(weights.value(bin, component)));
        html += QStringLiteral("<td class=\"n\">%1</td><td class=\"n\">%2</td></tr>\n")
                    .arg(barSumText(weights.binTotal(bin)),
                         countText(std::llround(production.counts.binTotal(bin))));
    }
    return html + QStringLiteral("</tbody></table></div></details>\n");
}

// The from and to fields are filled only for the custom span. The components field is left empty
// when all are chosen, so its placeholder shows.
QString periodForm(const PeriodView& view) {
    const PeriodChoice& c = view.choice;
    QString spans;
    const QList<std::pair<PeriodChoice::Span, QString>> spanNames{
        {PeriodChoice::Span::Day, QStringLiteral("день")},
        {PeriodChoice::Span::Week, QStringLiteral("неделя")},
        {PeriodChoice::Span::Month, QStringLiteral("месяц")},
        {PeriodChoice::Span::Year, QStringLiteral("год")},
        {PeriodChoice::Span::Custom, QStringLiteral("с … по …")}};
    for (const auto& [span, name] : spanNames)
        spans += QStringLiteral("<option value=\"%1\"%2>%3</option>")
                     .arg(PeriodChoice::spanName(span), selected(span == c.span), name);
    QString bins;
    const QList<std::pair<BinSize, QString>> binNames{
        {BinSize::Hour, QStringLiteral("по часам (один день)")},
        {BinSize::Day, QStringLiteral("по дням")},
        {BinSize::Week, QStringLiteral("по неделям")},
        {BinSize::Month, QStringLiteral("по месяцам")}};
    for (const auto& [size, name] : binNames)
        bins += QStringLiteral("<option value=\"%1\"%2>%3</option>")
                    .arg(PeriodChoice::binsName(size), selected(size == c.bins), name);
    QString stations;
    // A station's checkbox is checked when the choice names it; a form with none checked stands
    // for all stations.
    for (const QString& station : view.allStations)
        stations += QStringLiteral("<label><input type=\"checkbox\" name=\"station\" "
                                   "value=\"%1\"%2> %1</label>\n")
                        .arg(escape(station), checked(c.stations.contains(station)));
    return QStringLiteral(
               "<form method=\"get\" action=\"/period\" class=\"choice\">\n"
               "<p><label>Период <select name=\"span\">%1</select></label>\n"
               "<label>около даты <input type=\"date\" name=\"date\" value=\"%2\"></label></p>\n"
               "<p><label>с <input type=\"date\" name=\"from\" value=\"%3\"></label>\n"
               "<label>по <input type=\"date\" name=\"to\" value=\"%4\"></label> "
               "<span class=\"hint\">(для периода «с … по …»)</span></p>\n"
               "<fieldset><legend>Станции (ни одной не отмечено — все)</legend>\n%5</fieldset>\n"
               "<p><label>Компоненты <input type=\"text\" name=\"components\" value=\"%6\" "
               "maxlength=\"200\" placeholder=\"все, или например 1, 3, 5-7\"></label>\n"
               "<label>Столбцы графика <select name=\"bins\">%7</select></label></p>\n"
               "<p><button type=\"submit\">Показать</button></p>\n</form>\n")
        .arg(spans, c.date.toString(Qt::ISODate),
             c.span == PeriodChoice::Span::Custom ? c.from.toString(Qt::ISODate) : QString(),
             c.span == PeriodChoice::Span::Custom ? c.to.toString(Qt::ISODate) : QString(),
             stations, escape(c.components.isAll() ? QString() : c.components.text()), bins);
}

} // namespace

// The byStation map is built once before the loop, so each station's table is a lookup. A station
// with no totals today gets its heading and badge but no table.
Html::Page todayPage(const TodayView& view, int refreshSeconds) {
    Html::Page page;
    page.title = QStringLiteral("Сегодня, %1").arg(view.day.toString(QStringLiteral("dd.MM.yyyy")));
    page.section = Html::Section::Today;
    page.refreshSeconds = refreshSeconds;
    const QMap<QString, QList<ComponentTotal>> stations = byStation(view.totals);
    QString body =
        QStringLiteral("<p class=\"note\">Данные на %1. Страница обновляется сама каждые "
                       "%2 с.</p>\n")
            .arg(view.readAt.toString(QStringLiteral("HH:mm:ss")))
            .arg(refreshSeconds);
    // The table for all stations adds up all of view.totals, so a station without an entry in
    // view.stations still counts here.
    body += componentTable(byComponent(view.totals), QStringLiteral("Все станции"));
    for (const CentralStation& station : view.stations) {
        body += QStringLiteral("<section class=\"station\">\n<h2>%1 %2</h2>\n<p>Последний отвес "
                               "сегодня: %3</p>\n")
                    .arg(escape(station.name), stateBadge(station),
                         station.lastWeighedAt.isValid() ? timeText(station.lastWeighedAt, view.day)
                                                         : QStringLiteral("отвесов сегодня нет"));
        if (stations.contains(station.name))
            body += componentTable(stations.value(station.name),
                                   QStringLiteral("Станция %1").arg(station.name));
        body += QStringLiteral("</section>\n");
    }
    if (view.stations.isEmpty())
        body += QStringLiteral("<p>В центральной базе ещё нет ни одной станции.</p>\n");
    page.body = body;
    return page;
}

// figures may be null; then the chart is drawn on every request. With a cache, a hit skips
// chartFigure, and a miss draws the figure and stores it under its key.
Html::Page periodPage(const PeriodView& view, FigureCache* figures) {
    const PeriodChoice& c = view.choice;
    Html::Page page;
    page.title = QStringLiteral("Период: %1").arg(c.title());
    page.section = Html::Section::Period;
    QString body = periodForm(view);
    body += QStringLiteral("<nav class=\"steps\" aria-label=\"Соседние периоды\"><a "
                           "href=\"/period?%1\" rel=\"prev\">← предыдущий</a> <a "
                           "href=\"/period?%2\" rel=\"next\">следующий →</a></nav>\n")
                .arg(escape(c.query(-1)), escape(c.query(1)));
    body += QStringLiteral("<p class=\"note\">%1: %2; компоненты: %3.</p>\n")
                .arg(c.stations.size() == 1 ? QStringLiteral("Станция") : QStringLiteral("Станции"),
                     escape(c.stations.isEmpty() ? QStringLiteral("все") : c.stations.join(u", ")),
                     escape(c.components.text()));

    // As the desktop's period summary: components 1 to 16 always, then any other chosen.
    const ComponentSummary summary =
        componentSummaryOf(c.from, c.to, byComponent(view.totals), c.components);
    body += componentTable(summary.components, QStringLiteral("Итого по компонентам"));

    const ProductionSummary production = productionOf(view);
    const QSize size(960, 520);
    // The picture size is part of the key, so a figure drawn at another size is never reused.
    const QByteArray key = figureKey(production, size);
    std::optional<QString> figure = figures ? figures->find(key) : std::nullopt;
    if (!figure) {
        figure = chartFigure(*productionChart(production, Russian), size);
        if (figures)
            figures->insert(key, *figure);
    }
    body += QStringLiteral("<h2>График</h2>\n") + *figure + barsTable(production);

    body += QStringLiteral("<h2>По станциям</h2>\n");
    // Unlike on today's page, the stations are filtered by the chosen components. A station with
    // only unchosen components drops out, and with none left the "no weighings" line shows.
    const QMap<QString, QList<ComponentTotal>> stations = byStation(view.totals, c.components);
    for (auto it = stations.cbegin(); it != stations.cend(); ++it)
        body += componentTable(it.value(), QStringLiteral("Станция %1").arg(it.key()));
    if (stations.isEmpty())
        body += QStringLiteral("<p>За этот период отвесов нет.</p>\n");
    // Both download links carry the same query, so the CSV files cover the period shown.
    body += QStringLiteral("<p class=\"downloads\">Скачать: <a href=\"/period.csv?%1\" "
                           "download>итоги (CSV)</a>, <a href=\"/rows.csv?%1\" download>отвесы "
                           "(CSV)</a></p>\n")
                .arg(escape(c.query()));
    page.body = body;
    return page;
}

Html::Page stationsPage(const QList<CentralStation>& stations) {
    Html::Page page;
    page.title = QStringLiteral("Станции");
    page.section = Html::Section::Stations;
    QString body = QStringLiteral(
        "<div class=\"scroll\"><table>\n<thead><tr><th scope=\"col\">Станция</th><th "
        "scope=\"col\">Состояние</th><th scope=\"col\">Версия программы</th><th scope=\"col\" "
        "class=\"n\">Последнее изменение</th><th scope=\"col\">Передано</th><th "
        "scope=\"col\" class=\"n\">Отвесов</th><th scope=\"col\">Зарегистрирована</th></tr>"
        "</thead>\n<tbody>\n");
    for (const CentralStation& s : stations) {
        // Each row uses that station's own serverNow as today. Without it, every time prints with
        // its date.
        const QDate today = s.serverNow.isValid() ? s.serverNow.toLocalTime().date() : QDate();
        body += QStringLiteral("<tr><th scope=\"row\">%1</th><td>%2</td><td>%3</td><td "
                               "class=\"n\">%4</td><td>%5</td><td class=\"n\">%6</td><td>%7</td>"
                               "</tr>\n")
                    .arg(escape(s.name), stateBadge(s),
                         escape(s.programVersion.isEmpty() ? QStringLiteral("не сообщает")
                                                           : s.programVersion),
                         countText(s.lastChange), timeText(s.lastForwardedAt, today),
                         countText(s.weighings), timeText(s.registeredAt, today));
    }
    body += QStringLiteral("</tbody></table></div>\n");
    if (stations.isEmpty())
        body += QStringLiteral("<p>В центральной базе ещё нет ни одной станции.</p>\n");
    body += QStringLiteral("<p class=\"note\">«Последнее изменение» — номер последнего изменения "
                           "таблицы станции, дошедшего до центральной базы. Версию программы и "
                           "состояние сообщают станции версии таблиц 1.2 и новее.</p>\n");
    page.body = body;
    return page;
}

Html::Page loginPage(const QString& next, const QString& error) {
    Html::Page page;
    page.title = QStringLiteral("Вход");
    QString body;
    if (!error.isEmpty())
        body += QStringLiteral("<p class=\"error\" role=\"alert\">%1</p>\n").arg(escape(error));
    // next is written back into a hidden field, escaped for the attribute, so the login post
    // carries it along.
    body += QStringLiteral("<form method=\"post\" action=\"/login\" class=\"login\">\n<input "
                           "type=\"hidden\" name=\"next\" value=\"%1\">\n<p><label>Пользователь "
                           "<input type=\"text\" name=\"user\" autocomplete=\"username\" "
                           "maxlength=\"64\" required autofocus></label></p>\n<p><label>Пароль "
                           "<input type=\"password\" name=\"password\" "
                           "autocomplete=\"current-password\" maxlength=\"1024\" required>"
                           "</label></p>\n<p><button type=\"submit\">Войти</button></p>\n"
                           "</form>\n")
                .arg(escape(next));
    page.body = body;
    return page;
}

QByteArray periodTotalsCsv(const PeriodView& view) {
    // The byte-order mark comes first. Then there is one line per station and chosen component, in
    // view.totals' order, with no total line.
    QByteArray out = Csv::byteOrderMark();
    out += Csv::textLine({QStringLiteral("Станция"), QStringLiteral("Компонент"),
                          QStringLiteral("Отвесов"), QStringLiteral("Вес")});
    for (const StationComponentTotal& t : view.totals) {
        if (!view.choice.components.contains(t.total.component))
            continue;
        Csv::appendText(out, t.station, true);
        Csv::appendInteger(out, t.total.component);
        Csv::appendInteger(out, t.total.count);
        Csv::appendSum(out, t.total.sum);
        Csv::endLine(out);
    }
    return out;
}

namespace {

QString trailForm(const TrailView& view) {
    const TrailChoice& c = view.choice;
    // The empty first option together with required makes the browser insist on a station. Action
    // codes go into values as they stand, and their titles into the visible text.
    QString stations = QStringLiteral("<option value=\"\">—</option>");
    for (const QString& station : view.allStations)
        stations += QStringLiteral("<option value=\"%1\"%2>%1</option>")
                        .arg(escape(station), selected(station == c.station));
    QString actions = QStringLiteral("<option value=\"\">все</option>");
    for (const QString& action : auditActions())
        actions += QStringLiteral("<option value=\"%1\"%2>%3</option>")
                       .arg(action, selected(action == c.action), escape(auditActionTitle(action)));
    return QStringLiteral(
               "<form method=\"get\" action=\"/trail\" class=\"choice\">\n"
               "<p><label>Станция <select name=\"station\" required>%1</select></label></p>\n"
               "<p><label>с <input type=\"date\" name=\"from\" value=\"%2\"></label>\n"
               "<label>по <input type=\"date\" name=\"to\" value=\"%3\"></label></p>\n"
               "<p><label>Учётная запись <input type=\"text\" name=\"account\" value=\"%4\" "
               "maxlength=\"200\" placeholder=\"все\"></label>\n"
               "<label>Действие <select name=\"action\">%5</select></label></p>\n"
               "<p><button type=\"submit\">Показать</button></p>\n</form>\n")
        .arg(stations, c.from.isValid() ? c.from.toString(Qt::ISODate) : QString(),
             c.to.isValid() ? c.to.toString(Qt::ISODate) : QString(), escape(c.account), actions);
}

} // namespace

Html::Page trailPage(const TrailView& view) {
    Html::Page page;
    page.title = QStringLiteral("Журнал изменений");
    page.section = Html::Section::Trail;
    const TrailChoice& c = view.choice;
    QString body = trailForm(view);
    // With no station chosen, only the form and a hint are shown.
    if (c.station.isEmpty()) {
        body += view.allStations.isEmpty()
                    ? QStringLiteral("<p>В центральной базе ещё нет ни одной станции.</p>\n")
                    : QStringLiteral("<p>Выберите станцию: журнал показывается по одной.</p>\n");
        page.body = body;
        return page;
    }
    // A negative count or a page that was not kept means the central database holds no trails yet,
    // so neither count nor table is shown.
    if (view.count < 0 || !view.page.kept) {
        body += QStringLiteral("<p>Центральная база ещё не хранит журналы изменений станций "
                               "(таблицы версии ниже 1.3): их дополнит первая станция новой "
                               "версии, у пользователя которой есть на это права.</p>\n");
        page.body = body;
        return page;
    }
    body += QStringLiteral("<p>Записей журнала станции «%1», отвечающих условиям: <b "
                           "id=\"count\">%2</b>. <a href=\"/trail.csv?%3\">Все они в CSV</a></p>\n")
                .arg(escape(c.station), countText(view.count), escape(c.query()));
    if (!view.page.records.isEmpty()) {
        body += QStringLiteral("<div class=\"scroll\"><table>\n<thead><tr>");
        for (const QString& title : auditLogColumnTitles())
            body += QStringLiteral("<th scope=\"col\">%1</th>").arg(escape(title));
        body += QStringLiteral("</tr></thead>\n<tbody>\n");
        for (const AuditRecord& record : view.page.records) {
            const QStringList cells = auditLogCells(record);
            // The first cell is the row's header, in a numeric cell.
            body += QStringLiteral("<tr><th scope=\"row\" class=\"n\">%1</th>")
                        .arg(escape(cells.first()));
            for (qsizetype i = 1; i < cells.size(); ++i)
                body += QStringLiteral("<td>%1</td>").arg(escape(cells.at(i)));
            body += QStringLiteral("</tr>\n");
        }
        body += QStringLiteral("</tbody></table></div>\n");
    }
    QStringList links;
    // Records run newest first. So the newer page is the one after the first record's seq, and the
    // older page is the one before the last record's seq. view.newer and view.older must be set
    // only when the page has records.
    if (view.newer)
        links << QStringLiteral("<a href=\"/trail?%1\" rel=\"prev\">← Новее</a>")
                     .arg(escape(c.query(0, view.page.records.first().seq)));
    if (view.older)
        links << QStringLiteral("<a href=\"/trail?%1\" rel=\"next\">Старше →</a>")
                     .arg(escape(c.query(view.page.records.last().seq)));
    if (!links.isEmpty())
        body += QStringLiteral("<p class=\"pages\">%1</p>\n").arg(links.join(QStringLiteral(" ")));
    page.body = body;
    return page;
}

QByteArray trailCsvHead() {
    // Only the head carries the byte-order mark, so line batches from trailCsvLines can follow one
    // head.
    return Csv::byteOrderMark() + Csv::textLine(auditLogColumnTitles());
}

QByteArray trailCsvLines(const QList<AuditRecord>& records) {
    // Writes only the lines, one per record, with no head or byte-order mark.
    QByteArray out;
    for (const AuditRecord& record : records)
        out += Csv::textLine(auditLogCells(record));
    return out;
}
