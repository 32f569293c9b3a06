#pragma once

#include <QDialog>

class QUrl;

// The About box: the program's name, its version and the maker's web site.
class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);

signals:
    // The web address was clicked: the main window opens it as it opens its own links.
    void siteOpenRequested(const QUrl& url);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void openSite(const QString& link);
};
