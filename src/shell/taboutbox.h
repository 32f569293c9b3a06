#pragma once

#include "base/softwareidentity.h"

#include <QDialog>

class QLabel;
class QUrl;

// The About box: the program's name, its version, the maker's web site and, where the program
// carries them, the licences of the parts of other authors.
class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);
    // The program's identity, and when the window is attached to a collector the collector's too
    // (empty `program`: not attached, or not known yet).
    void setSoftware(const SoftwareIdentity& own, const SoftwareIdentity& collector);
    // What the box says of them (the label's text).
    static QString softwareText(const SoftwareIdentity& own, const SoftwareIdentity& collector);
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
    QLabel* m_software = nullptr;
};
