// The service's own side: the Service Control Manager starts the program,
// which connects through StartServiceCtrlDispatcherW; ServiceMain reports
// each state with a wait hint and the control handler passes stop, shutdown
// and resume on to the work.
#include <windows.h>

#include <atomic>
#include <string>

#include "os/tools.h"
#include "os/win32/tools/internal.h"

namespace os {

namespace {

// A service process has one service; the manager's callbacks take no context.
struct CHost {
    std::wstring name;
    IServiceWork* work = nullptr;
    SERVICE_STATUS_HANDLE handle = nullptr;
    HANDLE stop = nullptr;
    std::atomic<DWORD> state{SERVICE_STOPPED};
    std::atomic<DWORD> checkpoint{0};
    std::atomic<bool> pending{false};
    // Reports go out one at a time, so that the ticker's last one never
    // follows the report that ended the pending state.
    CRITICAL_SECTION lock;
};
CHost s_host;

void Report(DWORD state, DWORD exit_code, DWORD wait_hint) {
    SERVICE_STATUS status;
    ZeroMemory(&status, sizeof status);
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    // Controls are taken only while running: a stop during the start is
    // queued by the manager until the start is reported.
    status.dwControlsAccepted =
        state == SERVICE_RUNNING
            ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT
            : 0;
    if (exit_code != 0) {
        status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        status.dwServiceSpecificExitCode = exit_code;
    }
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwCheckPoint = pending ? ++s_host.checkpoint : 0;
    status.dwWaitHint = wait_hint;
    s_host.state = state;
    ::SetServiceStatus(s_host.handle, &status);
}

// Reports a state and whether a start or stop is under way.
void ReportLocked(DWORD state, DWORD exit_code, DWORD wait_hint, bool pending) {
    ::EnterCriticalSection(&s_host.lock);
    s_host.pending = pending;
    Report(state, exit_code, wait_hint);
    ::LeaveCriticalSection(&s_host.lock);
}

// While a start or stop takes its time, the check point advances every
// second, so that the manager sees progress within the wait hint.  The
// ticker ends with the service.
DWORD WINAPI Ticker(void*) {
    while (s_host.state.load() != SERVICE_STOPPED) {
        ::Sleep(1000);
        ::EnterCriticalSection(&s_host.lock);
        const DWORD state = s_host.state.load();
        if (s_host.pending.load() &&
            (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING))
            Report(state, 0, 5000);
        ::LeaveCriticalSection(&s_host.lock);
    }
    return 0;
}

DWORD WINAPI OnControl(DWORD control, DWORD type, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            if (s_host.state.load() == SERVICE_RUNNING)
                ReportLocked(SERVICE_STOP_PENDING, 0, 30000, true);
            ::SetEvent(s_host.stop);
            return NO_ERROR;
        case SERVICE_CONTROL_POWEREVENT:
            if (type == PBT_APMRESUMEAUTOMATIC || type == PBT_APMRESUMESUSPEND)
                s_host.work->Resumed();
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
    s_host.handle = ::RegisterServiceCtrlHandlerExW(s_host.name.c_str(), OnControl, nullptr);
    if (s_host.handle == nullptr) return;
    ReportLocked(SERVICE_START_PENDING, 0, 30000, true);
    HANDLE ticker = ::CreateThread(nullptr, 0, Ticker, nullptr, 0, nullptr);
    const bool started = s_host.work->Start();
    if (started) {
        ReportLocked(SERVICE_RUNNING, 0, 0, false);
        ::WaitForSingleObject(s_host.stop, INFINITE);
        if (s_host.state.load() != SERVICE_STOP_PENDING)
            ReportLocked(SERVICE_STOP_PENDING, 0, 30000, true);
        s_host.work->Stop();
    }
    // The last report: the process may end as soon as the manager has it,
    // so the ticker is waited for only after it.
    ReportLocked(SERVICE_STOPPED, started ? 0 : 1, 0, false);
    if (ticker != nullptr) {
        ::WaitForSingleObject(ticker, 2000);
        ::CloseHandle(ticker);
    }
}

}  // namespace

bool RunService(const char* name, IServiceWork* work) {
    try {
        s_host.name = win32::Wide(name);
        s_host.work = work;
        s_host.stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (s_host.stop == nullptr) return false;
        ::InitializeCriticalSection(&s_host.lock);
        SERVICE_TABLE_ENTRYW table[] = {{&s_host.name[0], ServiceMain}, {nullptr, nullptr}};
        const bool ran = ::StartServiceCtrlDispatcherW(table) != 0;
        ::CloseHandle(s_host.stop);
        s_host.stop = nullptr;
        return ran;
    } catch (...) {
        return false;
    }
}

void ReportServiceEvent(const char* name, int kind, const std::string& text) {
    try {
        HANDLE source = ::RegisterEventSourceW(nullptr, win32::Wide(name).c_str());
        if (source == nullptr) return;
        const std::wstring wide = win32::Wide(text.c_str());
        const wchar_t* strings[] = {wide.c_str()};
        const WORD type = kind == kLogError     ? EVENTLOG_ERROR_TYPE
                          : kind == kLogWarning ? EVENTLOG_WARNING_TYPE
                                                : EVENTLOG_INFORMATION_TYPE;
        ::ReportEventW(source, type, 0, 1, nullptr, 1, 0, strings, nullptr);
        ::DeregisterEventSource(source);
    } catch (...) {
    }
}

}  // namespace os
