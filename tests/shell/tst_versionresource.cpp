// The version resource a Windows build compiles into the program, as the build writes it on every
// platform, and the About box that shows the same version.
#include "platform/versionresource.h"
#include "shell/taboutbox.h"

#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

namespace {

QString resourceText() {
    QFile file(qEnvironmentVariable("KDM_BINARY_DIR") + QStringLiteral("/kdm.rc"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The string value `name` of the string table, or a null string when it is missing.
QString stringValue(const QString& text, const QString& name) {
    const QRegularExpression value(QStringLiteral("VALUE \"%1\", \"([^\"]*)\"").arg(name));
    const QRegularExpressionMatch match = value.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

class VersionResourceTest : public QObject {
    Q_OBJECT

private slots:
    void resource_carriesTheProjectVersion() {
        const QString text = resourceText();
        QVERIFY2(!text.isEmpty(), "kdm.rc not found in the build folder");
        QVERIFY(text.contains(QStringLiteral("#pragma code_page(65001)")));
        QVERIFY(text.contains(QStringLiteral("\nFILEVERSION 1,0,6,11\n")));
        QVERIFY(text.contains(QStringLiteral("\nPRODUCTVERSION 1,0,6,11\n")));
        QCOMPARE(stringValue(text, QStringLiteral("FileVersion")), QStringLiteral("1.0.6.11"));
        QCOMPARE(stringValue(text, QStringLiteral("ProductVersion")), QStringLiteral("1.0.0.0"));
        QCOMPARE(stringValue(text, QStringLiteral("ProductName")),
                 QStringLiteral("Программа просмотра отвесов и компонентов РД-718/24К"));
        QVERIFY(!stringValue(text, QStringLiteral("CompanyName")).isEmpty());
        for (const char* name : {"FileDescription", "InternalName", "LegalCopyright",
                                 "LegalTrademarks", "OriginalFilename", "Comments"}) {
            const QString value = stringValue(text, QString::fromLatin1(name));
            QVERIFY2(!value.isNull() && value.isEmpty(), name);
        }

        // The string table's key is the translation's language and code page in hexadecimal.
        const QRegularExpressionMatch translation =
            QRegularExpression(QStringLiteral("VALUE \"Translation\", 0x([0-9A-Fa-f]{4}), (\\d+)"))
                .match(text);
        QVERIFY(translation.hasMatch());
        const quint32 language = translation.captured(1).toUInt(nullptr, 16);
        const quint32 codePage = translation.captured(2).toUInt();
        QCOMPARE(language, 0x0419u);
        QCOMPARE(codePage, 1251u);
        const QString key =
            QStringLiteral("%1").arg(language << 16 | codePage, 8, 16, QLatin1Char('0')).toUpper();
        QVERIFY(text.contains(QStringLiteral("BLOCK \"%1\"").arg(key)));
        QCOMPARE(key, QStringLiteral("041904E3"));
    }

    void aboutBox_showsTheResourcesVersion() {
        TAboutBox box;
        QCOMPARE(box.findChild<QLabel*>(QStringLiteral("Version"))->text(),
                 QStringLiteral("Version: ") +
                     stringValue(resourceText(), QStringLiteral("FileVersion")));
        QCOMPARE(box.windowTitle(), QStringLiteral("О программе KDM"));
    }

    // What windres compiled into kdm.exe, read back through the Windows version API: the
    // version and the Russian product name (the resource text is UTF-8, the table code page 1251).
    void programFile_carriesTheResource() {
#ifndef Q_OS_WIN
        QSKIP("only a Windows build compiles the resource into the program");
#else
        const QString program = qEnvironmentVariable("KDM_BINARY_DIR") + QStringLiteral("/kdm.exe");
        QVERIFY(QFile::exists(program));
        QCOMPARE(VersionResource::stringValue(program, QStringLiteral("FileVersion")),
                 QStringLiteral("1.0.6.11"));
        QCOMPARE(VersionResource::stringValue(program, QStringLiteral("ProductName")),
                 stringValue(resourceText(), QStringLiteral("ProductName")));
        // A program without a resource (this test) shows the project version all the same.
        QCOMPARE(VersionResource::programVersion(), QStringLiteral("1.0.6.11"));
#endif
    }
};

QTEST_MAIN(VersionResourceTest)
#include "tst_versionresource.moc"
