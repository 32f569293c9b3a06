#include "platform/servicehost.h"

#include "platform/windowserror.h"

#include <QMetaObject>

#include <mutex>
#include <string>
#include <thread>

#include <windows.h>

// A collector started by the service control manager: the manager's dispatcher runs in a thread
// of its own (StartServiceCtrlDispatcher returns only when the service has stopped), its control
// handler in that thread too; the rest of the collector keeps the main thread and its event
// loop, and hears of a stop through a queued signal.

namespace {

// How long the manager is told to wait before it takes a start or a stop for hung: the
// collector opens its table, or stores what it still holds and closes its line, in far less.
constexpr DWORD StartWaitHintMs = 30000;
constexpr DWORD StopWaitHintMs = 30000;
// How long attach() waits for the manager to call the service's entry.
constexpr DWORD AttachTimeoutMs = 30000;

} // namespace

struct ServiceHost::State {
    ~State() {
        for (HANDLE event : {registered, finished, dispatcherDone}) {
            if (event)
                CloseHandle(event);
        }
    }

    // The manager's dispatcher, in a thread of its own: it returns when the service has stopped,
    // or at once when the process was not started by the manager.
    void dispatch() {
        SERVICE_TABLE_ENTRYW table[] = {{name.data(), &State::serviceMain}, {nullptr, nullptr}};
        if (!StartServiceCtrlDispatcherW(table))
            dispatchError = GetLastError();
        // Its entry never ran when the dispatcher failed: attach() learns it here.
        SetEvent(registered);
        SetEvent(dispatcherDone);
    }

    // The service's entry, called by the dispatcher in a new thread.
    static void WINAPI serviceMain(DWORD, wchar_t**) {
        State* state = current;
        const SERVICE_STATUS_HANDLE handle =
            RegisterServiceCtrlHandlerExW(state->name.c_str(), &State::controlHandler, state);
        if (!handle) {
            state->registerError = GetLastError();
            SetEvent(state->registered);
            return;
        }
        {
            const std::lock_guard lock(state->mutex);
            state->statusHandle = handle;
        }
        state->report(SERVICE_START_PENDING, StartWaitHintMs);
        SetEvent(state->registered);
        // The entry's thread is the service's for the manager: it ends when the service has
        // stopped.
        WaitForSingleObject(state->finished, INFINITE);
    }

    // The manager's controls, in the dispatcher's thread.
    static DWORD WINAPI controlHandler(DWORD control, DWORD, void*, void* context) {
        auto* state = static_cast<State*>(context);
        switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            state->requestStop();
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
        }
    }

    // Tells the manager the service's state; `exitCode` only with SERVICE_STOPPED.
    void report(DWORD state, DWORD waitHintMs = 0, int exitCode = 0) {
        const std::lock_guard lock(mutex);
        if (!statusHandle || status.dwCurrentState == SERVICE_STOPPED)
            return;
        status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        status.dwCurrentState = state;
        // Stop and shutdown are taken only while running: before, the collector is not yet able
        // to close in order; after, it is closing already.
        status.dwControlsAccepted =
            state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
        // A service-specific code, so that the manager counts a non-zero end as a failure and
        // applies the recovery actions ("restart").
        status.dwWin32ExitCode = exitCode != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
        status.dwServiceSpecificExitCode = DWORD(exitCode);
        status.dwWaitHint = waitHintMs;
        const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
        status.dwCheckPoint = pending ? ++checkPoint : 0;
        SetServiceStatus(statusHandle, &status);
    }

    // The main thread is asked to close the collector.
    void requestStop() {
        report(SERVICE_STOP_PENDING, StopWaitHintMs);
        const std::lock_guard lock(mutex);
        if (host) {
            ServiceHost* target = host;
            QMetaObject::invokeMethod(
                target, [target] { emit target->stopRequested(); }, Qt::QueuedConnection);
        }
    }

    // The dispatcher's thread joined when it ends within `ms`; else left to end with the process
    // (which the manager then takes for a failure). True when joined.
    bool endDispatcher(DWORD ms) {
        if (!dispatcher.joinable())
            return !abandoned;
        if (WaitForSingleObject(dispatcherDone, ms) != WAIT_OBJECT_0) {
            dispatcher.detach();
            abandoned = true;
            return false;
        }
        dispatcher.join();
        return true;
    }

    // The manager calls the service's entry without a context: the one service of this process.
    static inline State* current = nullptr;

    std::wstring name;
    std::thread dispatcher;
    HANDLE registered = CreateEventW(nullptr, TRUE, FALSE, nullptr); // the entry ran, or failed
    HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);   // SERVICE_STOPPED reported
    HANDLE dispatcherDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD dispatchError = 0;
    DWORD registerError = 0;
    bool abandoned = false; // the dispatcher's thread left running

    std::mutex mutex; // the rest is shared with the dispatcher's thread
    ServiceHost* host = nullptr;
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    SERVICE_STATUS status{};
    DWORD checkPoint = 0;
};

ServiceHost::ServiceHost(QObject* parent)
    : QObject(parent)
    , m_state(std::make_unique<State>()) {}

ServiceHost::~ServiceHost() {
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->host = nullptr;
    }
    // Without SERVICE_STOPPED the manager's dispatcher does not return: the process ends with it
    // running, and the manager takes that for a failure (and restarts the service). The state
    // stays for the threads that still use it until then.
    if (!m_state->endDispatcher(0))
        m_state.release();
}

bool ServiceHost::attach(const QString& serviceName, QString& error) {
    if (serviceName.isEmpty())
        return true;
    State* state = m_state.get();
    if (!state->registered || !state->finished || !state->dispatcherDone) {
        error = QStringLiteral("CreateEvent: ") + windowsErrorText(GetLastError());
        return false;
    }
    if (State::current) {
        error = QStringLiteral("a service is attached already");
        return false;
    }
    state->name = serviceName.toStdWString();
    state->host = this;
    State::current = state;
    state->dispatcher = std::thread([state] { state->dispatch(); });
    const DWORD waited = WaitForSingleObject(state->registered, AttachTimeoutMs);
    if (waited == WAIT_OBJECT_0 && state->dispatchError == 0 && state->registerError == 0)
        return true;

    if (state->dispatchError == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
        error = QStringLiteral("not started by the service control manager");
    else if (state->dispatchError != 0)
        error =
            QStringLiteral("StartServiceCtrlDispatcher: ") + windowsErrorText(state->dispatchError);
    else if (state->registerError != 0)
        error = QStringLiteral("RegisterServiceCtrlHandlerEx: ") +
                windowsErrorText(state->registerError);
    else
        error = QStringLiteral("the service control manager did not start the service");
    if (state->dispatchError != 0) {
        state->endDispatcher(INFINITE);
        State::current = nullptr;
    }
    return false;
}

void ServiceHost::ready() {
    m_state->report(SERVICE_RUNNING);
}

void ServiceHost::status(const QString& text) {
    Q_UNUSED(text);
}

void ServiceHost::alive() {}

int ServiceHost::watchdogIntervalMs() const {
    return 0;
}

void ServiceHost::stopping() {
    m_state->report(SERVICE_STOP_PENDING, StopWaitHintMs);
}

void ServiceHost::stopped(int exitCode) {
    State& state = *m_state;
    state.report(SERVICE_STOPPED, 0, exitCode);
    if (state.finished)
        SetEvent(state.finished);
    // The dispatcher returns once the manager has the stop; the process may end after that.
    state.endDispatcher(StopWaitHintMs);
}
