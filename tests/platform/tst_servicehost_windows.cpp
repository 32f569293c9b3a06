// The collector's side of the service control manager: a process the manager did not start is
// told so; a service registered with the manager starts, runs, takes the manager's stop as a
// request to close in order, and ends with the exit code the collector gives (a non-zero one as a
// service-specific code, which the recovery actions count as a failure).
#include "platform/servicehost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

namespace {

const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

// A service control manager's handle, closed with its scope.
struct ScHandle {
    explicit ScHandle(SC_HANDLE h)
        : handle(h) {}
    ~ScHandle() {
        if (handle)
            CloseServiceHandle(handle);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE handle;
};

SERVICE_STATUS statusOf(SC_HANDLE service) {
    SERVICE_STATUS status{};
    QueryServiceStatus(service, &status);
    return status;
}

// The probe and the runtime libraries this test itself loaded, copied into `folder`: a service
// starts with the manager's environment, which has no path to the build's libraries.
bool placeProbe(const QString& folder) {
    const QString probe = QStringLiteral("servicehost_probe.exe");
    if (!QFile::copy(QCoreApplication::applicationDirPath() + QLatin1Char('/') + probe,
                     folder + QLatin1Char('/') + probe))
        return false;
    for (const char* dll :
         {"Qt6Core.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"}) {
        const HMODULE module = GetModuleHandleA(dll);
        wchar_t path[MAX_PATH];
        if (!module || !GetModuleFileNameW(module, path, MAX_PATH))
            return false;
        QFile::copy(QDir::fromNativeSeparators(QString::fromWCharArray(path)),
                    folder + QLatin1Char('/') + QString::fromLatin1(dll));
    }
    return true;
}

QString readMarker(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class ServiceHostTest : public QObject {
    Q_OBJECT
private slots:
    void outsideTheManager_attachFailsAndTheCallsDoNothing();
    void registeredService_runsAndStopsAtTheManagersWord_data();
    void registeredService_runsAndStopsAtTheManagersWord();
};

void ServiceHostTest::outsideTheManager_attachFailsAndTheCallsDoNothing() {
    ServiceHost host;
    QSignalSpy stops(&host, &ServiceHost::stopRequested);
    QString error;
    QVERIFY(host.attach(QString(), error)); // no service named: the foreground collector
    QVERIFY(error.isEmpty());
    host.ready();
    host.stopping();
    host.stopped(0);
    QCOMPARE(host.watchdogIntervalMs(), 0);
    QCOMPARE(stops.count(), 0);

    // Named, but started by hand: refused. In a process of its own, as Wine makes whoever calls
    // the manager's dispatcher a system process of the prefix.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString marker = folder.filePath(QStringLiteral("marker.txt"));
    QProcess probe;
    probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/servicehost_probe.exe"),
                {QStringLiteral("--service"), QStringLiteral("kdm-collector-test"),
                 QStringLiteral("--marker"), QDir::toNativeSeparators(marker)});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitCode(), 2);
    QCOMPARE(readMarker(marker),
             QStringLiteral("attach failed: not started by the service control manager\n"));
}

void ServiceHostTest::registeredService_runsAndStopsAtTheManagersWord_data() {
    QTest::addColumn<int>("exitCode");
    QTest::newRow("clean close") << 0;
    QTest::newRow("failure") << 3;
}

void ServiceHostTest::registeredService_runsAndStopsAtTheManagersWord() {
    QFETCH(int, exitCode);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(placeProbe(folder.path()));
    const QString marker = QDir::toNativeSeparators(folder.filePath(QStringLiteral("marker.txt")));
    const QString name = QStringLiteral("kdm-collector-test-%1-%2")
                             .arg(QCoreApplication::applicationPid())
                             .arg(exitCode);
    const QString command =
        QStringLiteral("\"%1\" --service %2 --marker \"%3\" --exit-code %4")
            .arg(QDir::toNativeSeparators(folder.filePath(QStringLiteral("servicehost_probe.exe"))),
                 name, marker)
            .arg(exitCode);

    const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    QVERIFY2(manager.handle, "OpenSCManager");
    const ScHandle service(CreateServiceW(manager.handle, wide(name), wide(name),
                                          SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                          SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, wide(command),
                                          nullptr, nullptr, nullptr, nullptr, nullptr));
    QVERIFY2(service.handle, qPrintable(QStringLiteral("CreateService: %1").arg(GetLastError())));
    const auto removal = qScopeGuard([&service] {
        SERVICE_STATUS status{};
        ControlService(service.handle, SERVICE_CONTROL_STOP, &status);
        DeleteService(service.handle);
    });

    QVERIFY2(StartServiceW(service.handle, 0, nullptr),
             qPrintable(QStringLiteral("StartService: %1").arg(GetLastError())));
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(service.handle).dwCurrentState, DWORD(SERVICE_RUNNING),
                              30000);
    QCOMPARE(statusOf(service.handle).dwControlsAccepted,
             DWORD(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
    QTRY_COMPARE_WITH_TIMEOUT(readMarker(marker), QStringLiteral("running\n"), 10000);

    SERVICE_STATUS status{};
    QVERIFY2(ControlService(service.handle, SERVICE_CONTROL_STOP, &status),
             qPrintable(QStringLiteral("ControlService: %1").arg(GetLastError())));
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(service.handle).dwCurrentState, DWORD(SERVICE_STOPPED),
                              30000);
    QCOMPARE(readMarker(marker),
             QStringLiteral("running\nstop requested\nstopped %1\n").arg(exitCode));
    status = statusOf(service.handle);
    if (exitCode == 0) {
        QCOMPARE(status.dwWin32ExitCode, DWORD(NO_ERROR));
    } else {
        QCOMPARE(status.dwWin32ExitCode, DWORD(ERROR_SERVICE_SPECIFIC_ERROR));
        QCOMPARE(status.dwServiceSpecificExitCode, DWORD(exitCode));
    }
}

QTEST_GUILESS_MAIN(ServiceHostTest)
#include "tst_servicehost_windows.moc"
