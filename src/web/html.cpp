#include "web/html.h"

#include <array>

namespace Html {

namespace {

struct SectionLink {
    Section section;
    const char* path;
    QString name;
};

const std::array<SectionLink, 4> Sections{{
    {Section::Today, "/today", QStringLiteral("Сегодня")},
    {Section::Period, "/period", QStringLiteral("Период")},
    {Section::Stations, "/stations", QStringLiteral("Станции")},
    {Section::Trail, "/trail", QStringLiteral("Журнал изменений")},
}};

} // namespace

QString escape(const QString& text) {
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case '<':
            out += QStringLiteral("&lt;");
            break;
        case '>':
            out += QStringLiteral("&gt;");
            break;
        case '"':
            out += QStringLiteral("&quot;");
            break;
        case '\'':
            out += QStringLiteral("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QByteArray document(const Page& page) {
    QString nav;
    for (const SectionLink& link : Sections) {
        nav += link.section == page.section
                   ? QStringLiteral("<li><a href=\"%1\" aria-current=\"page\">%2</a></li>")
                   : QStringLiteral("<li><a href=\"%1\">%2</a></li>");
        nav = nav.arg(QString::fromLatin1(link.path), link.name);
    }
    QString logout;
    if (!page.user.isEmpty())
        logout = QStringLiteral("<form method=\"post\" action=\"/logout\" class=\"logout\"><span>%1"
                                "</span> <button type=\"submit\">Выйти</button></form>")
                     .arg(escape(page.user));
    const QString refresh = page.refreshSeconds > 0
                                ? QStringLiteral("<meta http-equiv=\"refresh\" content=\"%1\">\n")
                                      .arg(page.refreshSeconds)
                                : QString();
    const QString html =
        QStringLiteral(
            "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "%1<title>%2 — КДМ</title>\n"
            "<link rel=\"stylesheet\" href=\"/static/kdm-web.css\">\n</head>\n<body>\n"
            "<header><nav aria-label=\"Разделы\"><span class=\"brand\">КДМ</span><ul>%3"
            "</ul>%4</nav></header>\n<main>\n<h1>%2</h1>\n%5\n</main>\n</body>\n</html>\n")
            .arg(refresh, escape(page.title), nav, logout, page.body);
    return html.toUtf8();
}

QByteArray errorDocument(int status, const QString& text, const QString& user) {
    QString title;
    switch (status) {
    case 400:
        title = QStringLiteral("Неверный запрос");
        break;
    case 401:
        title = QStringLiteral("Нужен вход");
        break;
    case 403:
        title = QStringLiteral("Доступ запрещён");
        break;
    case 404:
        title = QStringLiteral("Страница не найдена");
        break;
    case 405:
        title = QStringLiteral("Так эту страницу не запрашивают");
        break;
    case 413:
    case 414:
    case 431:
        title = QStringLiteral("Слишком длинный запрос");
        break;
    case 429:
        title = QStringLiteral("Слишком много попыток");
        break;
    case 503:
        title = QStringLiteral("Центральная база недоступна");
        break;
    default:
        title = status >= 500 ? QStringLiteral("Ошибка на сервере") : QStringLiteral("Ошибка");
    }
    Page page;
    page.title = title;
    page.user = user;
    page.body = QStringLiteral("<p class=\"error\" role=\"alert\">%1</p>\n<p>Код ответа %2. <a "
                               "href=\"/today\">К странице «Сегодня»</a></p>")
                    .arg(escape(text), QString::number(status));
    return document(page);
}

} // namespace Html
