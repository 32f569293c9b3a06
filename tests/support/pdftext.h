#pragma once

// Reads a PDF back through poppler's command-line tools (Debian poppler-utils, installed by
// scripts/setup): its text, its page count, and every word with its box in points.

#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace PdfText {

struct Word {
    int page = 0; // 1-based
    QString text;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

struct Page {
    double width = 0, height = 0;
};

struct Words {
    QList<Page> pages;
    QList<Word> words;
    QString error;
};

// Runs a poppler tool and gives its standard output; empty with `error` set on failure.
inline QString run(const QString& tool, const QStringList& arguments, QString* error) {
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) {
        *error = tool + QStringLiteral(" is missing: run scripts/setup (poppler-utils)");
        return {};
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        *error =
            tool + QStringLiteral(" failed: ") + QString::fromUtf8(process.readAllStandardError());
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The text of every page, pages separated by form feeds; rows kept on their lines.
inline QString text(const QString& pdf, QString* error) {
    return run(QStringLiteral("pdftotext"),
               {QStringLiteral("-layout"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf,
                QStringLiteral("-")},
               error);
}

// The text of each page.
inline QStringList pages(const QString& pdf, QString* error) {
    QStringList all = text(pdf, error).split(u'\f');
    if (!all.isEmpty() && all.last().trimmed().isEmpty())
        all.removeLast();
    return all;
}

// Every word with its box (points from the page's top-left corner).
inline Words words(const QString& pdf) {
    Words result;
    const QString html = run(QStringLiteral("pdftotext"),
                             {QStringLiteral("-bbox"), QStringLiteral("-enc"),
                              QStringLiteral("UTF-8"), pdf, QStringLiteral("-")},
                             &result.error);
    static const QRegularExpression pageTag(
        QStringLiteral("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\">"));
    static const QRegularExpression wordTag(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
                       "yMax=\"([0-9.]+)\">([^<]*)</word>"));
    int page = 0;
    qsizetype from = 0;
    while (true) {
        const QRegularExpressionMatch nextPage = pageTag.match(html, from);
        const QRegularExpressionMatch nextWord = wordTag.match(html, from);
        if (!nextPage.hasMatch() && !nextWord.hasMatch())
            break;
        if (nextPage.hasMatch() &&
            (!nextWord.hasMatch() || nextPage.capturedStart() < nextWord.capturedStart())) {
            ++page;
            result.pages.append({nextPage.captured(1).toDouble(), nextPage.captured(2).toDouble()});
            from = nextPage.capturedEnd();
            continue;
        }
        Word word;
        word.page = page;
        word.xMin = nextWord.captured(1).toDouble();
        word.yMin = nextWord.captured(2).toDouble();
        word.xMax = nextWord.captured(3).toDouble();
        word.yMax = nextWord.captured(4).toDouble();
        word.text = nextWord.captured(5);
        result.words.append(word);
        from = nextWord.capturedEnd();
    }
    return result;
}

} // namespace PdfText
