// The desktop entry that starts the program with the system off Windows, for a path that needs
// every escape.
#include "platform/systemautorun.h"

#include <QTest>

class SystemAutorunTest : public QObject {
    Q_OBJECT

private slots:
    void desktopEntry_quotesAndEscapesThePath() {
        const QString program = QStringLiteral("/opt/Весы \"цех 2\" $HOME `x` \\ 50%/kdm");
        const QString expected =
            QStringLiteral("[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=KDM\n"
                           "Comment=Просмотр отвесов и компонентов РД-718/24К\n"
                           "Exec=\"/opt/Весы \\\\\"цех 2\\\\\" \\\\$HOME \\\\`x\\\\` \\\\\\\\ "
                           "50%%/kdm\"\n"
                           "Path=/opt/Весы \"цех 2\" $HOME `x` \\\\ 50%\n"
                           "Terminal=false\n");
        QCOMPARE(SystemAutorun::desktopEntryText(
                     program, QStringLiteral("Просмотр отвесов и компонентов РД-718/24К")),
                 expected);
    }
};

QTEST_GUILESS_MAIN(SystemAutorunTest)
#include "tst_systemautorun.moc"
