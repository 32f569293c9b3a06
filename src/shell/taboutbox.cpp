#include "shell/taboutbox.h"

#include "base/appinfo.h"
#include "platform/versionresource.h"

#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("О программе KDM"));
    setFixedSize(298, 213);
    setModal(false);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("aboutPanel"));
    panel->setGeometry(8, 8, 281, 161);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    auto* icon = new QLabel(panel);
    icon->setObjectName(QStringLiteral("ProgramIcon"));
    icon->setGeometry(8, 8, 81, 81);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/kdm")).pixmap(81, 81));
    icon->setScaledContents(true);

    auto* name = new QLabel(AppInfo::ProductName, panel);
    name->setObjectName(QStringLiteral("ProductName"));
    name->setFont(QFont(QStringLiteral("Tahoma"), 10, QFont::Bold));
    name->setGeometry(96, 8, 176, 20);

    auto* description = new QLabel(AppInfo::ProductDescription, panel);
    description->setObjectName(QStringLiteral("productDescription"));
    description->setWordWrap(true);
    description->setGeometry(96, 30, 176, 32);

    auto* version =
        new QLabel(QStringLiteral("Version: ") + VersionResource::programVersion(), panel);
    version->setObjectName(QStringLiteral("Version"));
    version->setGeometry(96, 66, 176, 16);

    auto* site = new QLabel(panel);
    site->setObjectName(QStringLiteral("Site"));
    site->setText(
        QStringLiteral("<a href=\"%1\" style=\"color:blue\">%1</a>").arg(AppInfo::MakerSite));
    site->setTextFormat(Qt::RichText);
    site->setCursor(Qt::PointingHandCursor);
    site->setGeometry(96, 88, 176, 16);
    connect(site, &QLabel::linkActivated, this, &TAboutBox::openSite);

    auto* author = new QLabel(QStringLiteral("2026, KDM developers"), panel);
    author->setObjectName(QStringLiteral("Copyright"));
    author->setGeometry(8, 116, 264, 16);

    auto* comments =
        new QLabel(QStringLiteral("Вопросы и предложения: через сайт производителя"), panel);
    comments->setObjectName(QStringLiteral("Comments"));
    comments->setWordWrap(true);
    comments->setGeometry(8, 134, 264, 24);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setDefault(true);
    ok->setGeometry(111, 178, 75, 25);
    connect(ok, &QPushButton::clicked, this, &QDialog::hide);

    m_licences = new QLabel(this);
    m_licences->setObjectName(QStringLiteral("LicencesLink"));
    m_licences->setTextFormat(Qt::RichText);
    m_licences->setCursor(Qt::PointingHandCursor);
    m_licences->setGeometry(8, 182, 96, 16);
    m_licences->setAccessibleName(QStringLiteral("Лицензии сторонних компонентов"));
    m_licences->hide();
}

void TAboutBox::setLicencesFile(const QString& file) {
    m_licences->disconnect(this);
    m_licences->setVisible(QFileInfo(file).isFile());
    if (m_licences->isHidden())
        return;
    m_licences->setText(QStringLiteral("<a href=\"%1\" style=\"color:blue\">Лицензии</a>")
                            .arg(QUrl::fromLocalFile(file).toString().toHtmlEscaped()));
    connect(m_licences, &QLabel::linkActivated, this,
            [this](const QString& link) { emit siteOpenRequested(QUrl(link)); });
}

void TAboutBox::openSite(const QString& link) {
    emit siteOpenRequested(QUrl(link));
}

void TAboutBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QDialog::keyPressEvent(event);
}
