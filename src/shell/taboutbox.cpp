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
    setFixedSize(430, 293);
    setModal(false);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("aboutPanel"));
    panel->setGeometry(8, 8, 413, 241);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    auto* icon = new QLabel(panel);
    icon->setObjectName(QStringLiteral("ProgramIcon"));
    icon->setGeometry(8, 8, 81, 81);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/kdm")).pixmap(81, 81));
    icon->setScaledContents(true);

    auto* name = new QLabel(AppInfo::ProductName, panel);
    name->setObjectName(QStringLiteral("ProductName"));
    name->setFont(QFont(QStringLiteral("Tahoma"), 10, QFont::Bold));
    name->setGeometry(96, 8, 308, 20);

    auto* description = new QLabel(AppInfo::ProductDescription, panel);
    description->setObjectName(QStringLiteral("productDescription"));
    description->setWordWrap(true);
    description->setGeometry(96, 30, 308, 32);

    auto* version =
        new QLabel(QStringLiteral("Version: ") + VersionResource::programVersion(), panel);
    version->setObjectName(QStringLiteral("Version"));
    version->setGeometry(96, 66, 308, 16);

    auto* site = new QLabel(panel);
    site->setObjectName(QStringLiteral("Site"));
    site->setText(
        QStringLiteral("<a href=\"%1\" style=\"color:blue\">%1</a>").arg(AppInfo::MakerSite));
    site->setTextFormat(Qt::RichText);
    site->setCursor(Qt::PointingHandCursor);
    site->setGeometry(96, 88, 308, 16);
    connect(site, &QLabel::linkActivated, this, &TAboutBox::openSite);

    auto* author = new QLabel(QStringLiteral("2026, KDM developers"), panel);
    author->setObjectName(QStringLiteral("Copyright"));
    author->setGeometry(8, 116, 396, 16);

    auto* comments =
        new QLabel(QStringLiteral("Вопросы и предложения: через сайт производителя"), panel);
    comments->setObjectName(QStringLiteral("Comments"));
    comments->setWordWrap(true);
    comments->setGeometry(8, 134, 396, 24);

    // What an auditor compares with the certified software: the version and the checksum of the
    // program, and of the collector the window is attached to. Selectable, to be copied.
    m_software = new QLabel(panel);
    m_software->setObjectName(QStringLiteral("Software"));
    m_software->setGeometry(8, 162, 396, 74);
    m_software->setWordWrap(true);
    m_software->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_software->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont digits(QStringLiteral("Courier New"), 7);
    digits.setStyleHint(QFont::Monospace);
    m_software->setFont(digits);
    setSoftware(SoftwareIdentity::current(), {});

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setDefault(true);
    ok->setGeometry(177, 258, 75, 25);
    connect(ok, &QPushButton::clicked, this, &QDialog::hide);

    m_licences = new QLabel(this);
    m_licences->setObjectName(QStringLiteral("LicencesLink"));
    m_licences->setTextFormat(Qt::RichText);
    m_licences->setCursor(Qt::PointingHandCursor);
    m_licences->setGeometry(8, 262, 96, 16);
    m_licences->setAccessibleName(QStringLiteral("Лицензии сторонних компонентов"));
    m_licences->hide();
}

QString TAboutBox::softwareText(const SoftwareIdentity& own, const SoftwareIdentity& collector) {
    QString text = own.aboutText();
    if (!collector.program.isEmpty())
        text += QStringLiteral("\nСлужба сбора данных: ") + collector.aboutText();
    return text;
}

void TAboutBox::setSoftware(const SoftwareIdentity& own, const SoftwareIdentity& collector) {
    m_software->setText(softwareText(own, collector));
    m_software->setAccessibleName(m_software->text());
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
