#pragma once

#include <QByteArray>
#include <QString>

// The frame every page of kdm-web shares: Russian, readable on a phone (one column, tables that
// scroll sideways) and printable (kdm-web.css drops the navigation and the forms on paper), with no
// script at all. The sections are listed once, in Html::Section: a new page of the program is one
// entry there and its handler in WebServer.
namespace Html {

// Text for the page: &, <, >, " and ' written as entities.
QString escape(const QString& text);

enum class Section { None, Today, Period, Stations, Trail };

struct Page {
    QString title; // of the document and its heading
    Section section = Section::None;
    QString body;           // the page's own markup, under the heading
    int refreshSeconds = 0; // the browser loads the page again after this long (0: never)
    QString user;           // who is logged in, for the "Выйти" button; empty: no login
};

// The whole document, UTF-8.
QByteArray document(const Page& page);

// A page that tells what went wrong and where to go on: status and Russian text only, never a
// detail of the program or the database.
QByteArray errorDocument(int status, const QString& text, const QString& user = {});

} // namespace Html
