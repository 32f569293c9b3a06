#pragma once

#include <QDialog>

class QLabel;
class QUrl;

// The About box: the program's name, its version, the maker's web site and, where the program
// carries them, the licences of the parts of other authors.
class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);
    // The link "Лицензии" opens this file; it is shown only while the file exists.
    void setLicencesFile(const QString& file);

signals:
    // The web address was clicked: the main window opens it as it opens its own links.
    void siteOpenRequested(const QUrl& url);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void openSite(const QString& link);

    QLabel* m_licences = nullptr;
};
