// Autorun on Windows: the machine-wide Run value "KDM" written with the program's path in quotes
// (a path with blanks would otherwise start "C:\Program"), read back through the registry API
// itself, and removed again.
#include "shell/autorunregistration.h"

#include <QScopeGuard>
#include <QTest>

#include <windows.h>

namespace {

// The value as Windows' own registry API reads it; empty when there is none.
QString runValue() {
    wchar_t data[1024] = {};
    DWORD size = sizeof data;
    const LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                     L"KDM", RRF_RT_REG_SZ, nullptr, data, &size);
    return status == ERROR_SUCCESS ? QString::fromWCharArray(data) : QString();
}

} // namespace

class AutorunRegistryTest : public QObject {
    Q_OBJECT
private slots:
    void runValue_writtenQuotedAndRemoved();
};

void AutorunRegistryTest::runValue_writtenQuotedAndRemoved() {
    const AutorunRegistration autorun(QStringLiteral("C:/Program Files/KDM/kdm.exe"));
    const auto cleanup = qScopeGuard([&autorun] { autorun.apply(false); });
    QCOMPARE(autorun.apply(false), QString()); // nothing there: no error
    QVERIFY(!autorun.isRegistered());

    QCOMPARE(autorun.apply(true), QString());
    QVERIFY(autorun.isRegistered());
    QCOMPARE(runValue(), QStringLiteral("\"C:\\Program Files\\KDM\\kdm.exe\""));

    QCOMPARE(autorun.apply(false), QString());
    QVERIFY(!autorun.isRegistered());
    QCOMPARE(runValue(), QString());
}

QTEST_GUILESS_MAIN(AutorunRegistryTest)
#include "tst_autorunregistry.moc"
