// The agent's service with the Service Control Manager: the calls behind
// ovms-agent service install / uninstall / start / stop / status.
#include <windows.h>

#include <aclapi.h>

#include <vector>

#include "os/tools.h"
#include "os/win32/tools/internal.h"

namespace os {

namespace {

// Words for a system code, with the number kept for lookup: code 5 in English comes as "Access is
// denied." with a line end and leaves as "Access is denied (error 5)".
std::string SystemText(DWORD code) {
    // With ALLOCATE_BUFFER the system allocates the text and stores its address here, which is why
    // the pointer's own address is passed as the buffer. LocalFree gives it back.
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string narrow = length > 0 && text != nullptr ? win32::Narrow(text) : std::string();
    if (text != nullptr) ::LocalFree(text);
    // System messages end in a full stop and a line break, which would split the sentence before
    // the number.
    while (!narrow.empty() && (narrow.back() == '\n' || narrow.back() == '\r' ||
                               narrow.back() == '.' || narrow.back() == ' '))
        narrow.pop_back();
    return narrow + " (error " + std::to_string(code) + ")";
}

// Sorts a system code into the kinds that callers act on and writes the full sentence to *error if
// there is one. It returns the kind, so a failing call can end with a single return. The code
// comes in as an argument because later system calls may overwrite the thread's last error.
int Fail(DWORD code, const std::string& what, std::string* error) {
    int kind = kServiceFailed;
    switch (code) {
        case ERROR_ACCESS_DENIED:
            kind = kServiceDenied;
            break;
        case ERROR_SERVICE_EXISTS:
        case ERROR_DUPLICATE_SERVICE_NAME:
        // A service marked for deletion still holds its name until its last handle is closed, so
        // to an installer it counts as existing.
        case ERROR_SERVICE_MARKED_FOR_DELETE:
            kind = kServiceExists;
            break;
        case ERROR_SERVICE_DOES_NOT_EXIST:
            kind = kServiceMissing;
            break;
        case ERROR_INVALID_NAME:
            kind = kServiceBadName;
            break;
        case ERROR_INVALID_SERVICE_ACCOUNT:
        case ERROR_SERVICE_LOGON_FAILED:
        case ERROR_LOGON_FAILURE:
            kind = kServiceBadAccount;
            break;
        // Other codes stay kServiceFailed; the text still carries their number.
        default:
            break;
    }
    if (error != nullptr) *error = what + ": " + SystemText(code);
    return kind;
}

// Runs a call's body: nothing thrown leaves the call (out of memory is a
// failure like the others, with its words in *error).
template <typename Body>
int Guarded(std::string* error, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        if (error != nullptr) *error = "out of memory";
        return kServiceFailed;
    }
}

// Handles of the manager and of one service, closed with their scope.
class CHandle {
public:
    // Takes ownership, null included: a failed open is wrapped first and tested with Get()
    // afterwards. In the calls below the manager is declared before the service, so the service
    // handle is closed first.
    explicit CHandle(SC_HANDLE handle) : m_handle(handle) {}
    ~CHandle() {
        if (m_handle != nullptr) ::CloseServiceHandle(m_handle);
    }
    // A copy would close the same handle twice.
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    SC_HANDLE Get() const { return m_handle; }

private:
    SC_HANDLE m_handle;
};

// Paused and the states on the way to or from it are reported as kServiceOtherState.
int StateOf(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED:
            return kServiceStopped;
        case SERVICE_START_PENDING:
            return kServiceStarting;
        case SERVICE_STOP_PENDING:
            return kServiceStopping;
        case SERVICE_RUNNING:
            return kServiceRunning;
        default:
            return kServiceOtherState;
    }
}

// Waits, polling as sc.exe does, until the service is in `wanted` or
// stopped, for at most `milliseconds`.
bool WaitForState(SC_HANDLE service, DWORD wanted, int milliseconds, DWORD* last) {
    // The state is read before the time is checked, so even a limit of 0 gets one look. The count
    // adds up sleeps only: with 250 the service is queried at 0, 100, 200 and 300, and the last
    // look ends the wait.
    for (int waited = 0;; waited += 100) {
        SERVICE_STATUS_PROCESS status;
        DWORD needed = 0;
        if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                    reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
            return false;
        *last = status.dwCurrentState;
        // Stopped ends any wait: a service that stopped while starting will not reach running by
        // itself. *last lets the caller tell this from a timeout.
        if (status.dwCurrentState == wanted || status.dwCurrentState == SERVICE_STOPPED)
            return status.dwCurrentState == wanted;
        if (waited >= milliseconds) return false;
        ::Sleep(100);
    }
}

// Used by both uninstall and stop. The handle needs SERVICE_STOP and SERVICE_QUERY_STATUS. The
// limit applies to each of the two waits, so the call can take about twice `milliseconds`.
int Stop(SC_HANDLE service, int milliseconds, std::string* error) {
    // A service that is starting takes no control yet: it is stopped once
    // it runs.
    DWORD last = 0;
    // The result is not needed: a running or stopped service ends this wait at once, and in the
    // other cases the control call below tells what is possible.
    WaitForState(service, SERVICE_RUNNING, milliseconds, &last);
    SERVICE_STATUS status;
    if (!::ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        const DWORD code = ::GetLastError();
        // Already stopped is what the caller wanted, so stopping twice succeeds.
        if (code == ERROR_SERVICE_NOT_ACTIVE) return kServiceOk;
        return Fail(code, "cannot stop the service", error);
    }
    // ControlService returns once the request is handled, while the service may still be shutting
    // down; success is reported only when it has stopped.
    if (!WaitForState(service, SERVICE_STOPPED, milliseconds, &last)) {
        if (error != nullptr)
            *error =
                "the service did not stop within " + std::to_string(milliseconds / 1000) + " s";
        return kServiceTimedOut;
    }
    return kServiceOk;
}

// Description and recovery actions; false with the system's code.
bool Describe(SC_HANDLE service, const CServiceConfig& config, DWORD* code, std::string* warning) {
    std::wstring description = win32::Wide(config.description.c_str());
    // The structure wants a writable pointer, hence &description[0] instead of c_str(). For an
    // empty text this points at the terminator, and an empty description removes the one stored.
    SERVICE_DESCRIPTIONW text = {&description[0]};
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &text)) {
        *code = ::GetLastError();
        return false;
    }
    // One restart per delay, in order: delays of 1000 and 5000 restart the service after 1 s at
    // the first failure and after 5 s at the second. The last action repeats for further failures,
    // and the count starts over after reset_seconds without one.
    std::vector<SC_ACTION> actions;
    for (int delay : config.restart_delays_ms)
        actions.push_back(SC_ACTION{SC_ACTION_RESTART, static_cast<DWORD>(delay)});
    SERVICE_FAILURE_ACTIONSW failure;
    ZeroMemory(&failure, sizeof failure);
    failure.dwResetPeriod = static_cast<DWORD>(config.reset_seconds);
    failure.cActions = static_cast<DWORD>(actions.size());
    // A null pointer here means "leave the actions unchanged", which suits a new service that has
    // none.
    failure.lpsaActions = actions.empty() ? nullptr : actions.data();
    // Also when the service stops by itself with an error code.
    SERVICE_FAILURE_ACTIONS_FLAG flag = {TRUE};
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure) ||
        !::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
        // Read at once, before another system call can replace it. The flag is set only if the
        // actions were accepted, so the code belongs to whichever call failed first.
        const DWORD failed = ::GetLastError();
        // These three codes mean that the manager does not know the setting. The service works
        // without recovery actions, so this becomes a warning and not a failure.
        if (failed != ERROR_CALL_NOT_IMPLEMENTED && failed != ERROR_INVALID_LEVEL &&
            failed != ERROR_INVALID_PARAMETER) {
            *code = failed;
            return false;
        }
        if (warning != nullptr)
            *warning = "this service manager does not keep recovery actions: " + SystemText(failed);
    }
    return true;
}

// Counts the restart actions stored, as Describe writes them. Zero also stands for a query that
// failed, so a status report does not fail over this detail.
int RecoveryActions(SC_HANDLE service) {
    DWORD needed = 0;
    ::QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed);
    if (needed == 0) return 0;
    std::vector<BYTE> buffer(needed);
    if (!::QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(), needed,
                                &needed))
        return 0;
    // The structure and the array it points to both lie in the buffer, which must outlive the
    // loop.
    const SERVICE_FAILURE_ACTIONSW* failure =
        reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    int restarts = 0;
    for (DWORD i = 0; i < failure->cActions; ++i)
        if (failure->lpsaActions[i].Type == SC_ACTION_RESTART) ++restarts;
    return restarts;
}

}  // namespace

// Creates the service and then describes it, undoing the first step if the second fails. A refused
// recovery setting may leave only a warning behind. The service starts with the system but is not
// started here.
int InstallService(const CServiceConfig& config, std::string* error, std::string* warning) {
    return Guarded(error, [&] {
        CHandle manager(
            ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
        if (manager.Get() == nullptr)
            return Fail(::GetLastError(), "cannot open the Service Control Manager", error);
        const std::wstring name = win32::Wide(config.name.c_str());
        const std::wstring display = win32::Wide(config.display_name.c_str());
        const std::wstring command = win32::Wide(config.command_line.c_str());
        const std::wstring account = win32::Wide(config.account.c_str());
        const std::wstring password = win32::Wide(config.password.c_str());
        // A null account means LocalSystem, and a null password means none, so empty strings are
        // turned into null. Full access is asked for because the same handle then sets the
        // configuration and may delete the service; restart actions also need the right to start
        // it.
        CHandle service(::CreateServiceW(
            manager.Get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
            SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
            nullptr, nullptr, nullptr, account.empty() ? nullptr : account.c_str(),
            password.empty() ? nullptr : password.c_str()));
        if (service.Get() == nullptr)
            return Fail(::GetLastError(), "cannot create the service", error);
        DWORD code = 0;
        // The code is saved inside Describe because DeleteService may change the last error before
        // Fail reports it.
        if (!Describe(service.Get(), config, &code, warning)) {
            ::DeleteService(service.Get());
            return Fail(code, "cannot describe the service (it was removed again)", error);
        }
        return kServiceOk;
    });
}

// Stops the service before deleting it: DeleteService only marks it, and the entry stays until the
// service has stopped and its handles are closed.
int UninstallService(const char* name, std::string* error) {
    return Guarded(error, [&] {
        CHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (manager.Get() == nullptr)
            return Fail(::GetLastError(), "cannot open the Service Control Manager", error);
        CHandle service(::OpenServiceW(manager.Get(), win32::Wide(name).c_str(),
                                       DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
        if (service.Get() == nullptr)
            return Fail(::GetLastError(), "cannot open the service", error);
        // If it does not stop, nothing is deleted and the installation stays as it was.
        const int stopped = Stop(service.Get(), 60000, error);
        if (stopped != kServiceOk) return stopped;
        if (!::DeleteService(service.Get()))
            return Fail(::GetLastError(), "cannot delete the service", error);
        return kServiceOk;
    });
}

// Returns once the service reports running, not merely once the start was accepted.
int StartServiceByName(const char* name, int milliseconds, std::string* error) {
    return Guarded(error, [&] {
        CHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (manager.Get() == nullptr)
            return Fail(::GetLastError(), "cannot open the Service Control Manager", error);
        CHandle service(::OpenServiceW(manager.Get(), win32::Wide(name).c_str(),
                                       SERVICE_START | SERVICE_QUERY_STATUS));
        if (service.Get() == nullptr)
            return Fail(::GetLastError(), "cannot open the service", error);
        if (!::StartServiceW(service.Get(), 0, nullptr)) {
            const DWORD code = ::GetLastError();
            // Already running is no error; the wait below then succeeds at its first look.
            if (code != ERROR_SERVICE_ALREADY_RUNNING)
                return Fail(code, "cannot start the service", error);
        }
        DWORD last = 0;
        if (!WaitForState(service.Get(), SERVICE_RUNNING, milliseconds, &last)) {
            // The last state seen separates a service that gave up from one that is only slow.
            if (error != nullptr)
                *error = last == SERVICE_STOPPED
                             ? "the service stopped while starting (see the event log)"
                             : "the service did not report running within " +
                                   std::to_string(milliseconds / 1000) + " s";
            return last == SERVICE_STOPPED ? kServiceFailed : kServiceTimedOut;
        }
        return kServiceOk;
    });
}

// A service already stopped counts as success, as in Stop.
int StopServiceByName(const char* name, int milliseconds, std::string* error) {
    return Guarded(error, [&] {
        CHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (manager.Get() == nullptr)
            return Fail(::GetLastError(), "cannot open the Service Control Manager", error);
        CHandle service(::OpenServiceW(manager.Get(), win32::Wide(name).c_str(),
                                       SERVICE_STOP | SERVICE_QUERY_STATUS));
        if (service.Get() == nullptr)
            return Fail(::GetLastError(), "cannot open the service", error);
        return Stop(service.Get(), milliseconds, error);
    });
}

// Fills *status, which must not be null. The state is required; the configuration is extra, and if
// it cannot be read its fields keep what the caller had in them.
int QueryService(const char* name, CServiceStatus* status, std::string* error) {
    return Guarded(error, [&] {
        CHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (manager.Get() == nullptr)
            return Fail(::GetLastError(), "cannot open the Service Control Manager", error);
        CHandle service(::OpenServiceW(manager.Get(), win32::Wide(name).c_str(),
                                       SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
        if (service.Get() == nullptr)
            return Fail(::GetLastError(), "cannot open the service", error);
        SERVICE_STATUS_PROCESS process;
        DWORD needed = 0;
        if (!::QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO,
                                    reinterpret_cast<BYTE*>(&process), sizeof process, &needed))
            return Fail(::GetLastError(), "cannot query the service", error);
        status->state = StateOf(process.dwCurrentState);
        status->pid = process.dwProcessId;
        // A service that reports its own error sets the general code to
        // ERROR_SERVICE_SPECIFIC_ERROR and puts the real one in the second field: that marker with
        // 3 gives 3.
        status->exit_code = process.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
                                ? process.dwServiceSpecificExitCode
                                : process.dwWin32ExitCode;
        ::QueryServiceConfigW(service.Get(), nullptr, 0, &needed);
        // The call above only asked for the size. The strings follow the structure in the same
        // buffer, so they are copied out while it is alive. At least one byte keeps data() usable.
        std::vector<BYTE> buffer(needed > 0 ? needed : 1);
        if (::QueryServiceConfigW(service.Get(),
                                  reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                                  static_cast<DWORD>(buffer.size()), &needed)) {
            const QUERY_SERVICE_CONFIGW* config =
                reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
            status->automatic = config->dwStartType == SERVICE_AUTO_START;
            status->account = config->lpServiceStartName != nullptr
                                  ? win32::Narrow(config->lpServiceStartName)
                                  : std::string();
            status->command_line = config->lpBinaryPathName != nullptr
                                       ? win32::Narrow(config->lpBinaryPathName)
                                       : std::string();
        }
        status->recovery_actions = RecoveryActions(service.Get());
        return kServiceOk;
    });
}

// The current user in the ".\name" form that a service account takes for this machine; empty if
// the name cannot be read.
std::string CurrentAccount() {
    wchar_t name[257];
    DWORD size = 257;
    if (!::GetUserNameW(name, &size)) return std::string();
    return ".\\" + win32::Narrow(name);
}

// Adds full access for the account to the directory's existing rights: read the list, merge one
// entry, write it back. Needs the right to read and change the directory's permissions.
bool GrantDirectory(const char* path, const char* account, std::string* error) {
    try {
        std::wstring wide_path = win32::Wide(path);
        std::wstring trustee = win32::Wide(account);
        // old_acl points into descriptor and is not freed by itself; descriptor must stay until
        // the lists are merged.
        PACL old_acl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        DWORD code =
            ::GetNamedSecurityInfoW(wide_path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &old_acl, nullptr, &descriptor);
        if (code != ERROR_SUCCESS) {
            if (error != nullptr)
                *error = "cannot read the rights of " + std::string(path) + ": " + SystemText(code);
            return false;
        }
        EXPLICIT_ACCESSW access;
        ZeroMemory(&access, sizeof access);
        access.grfAccessPermissions = GENERIC_ALL;
        // GRANT_ACCESS adds to what the account already has, and other accounts keep their
        // entries.
        access.grfAccessMode = GRANT_ACCESS;
        // Files and folders inside inherit the entry, so the account can also use what is created
        // there later.
        access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
        access.Trustee.TrusteeType = TRUSTEE_IS_USER;
        access.Trustee.ptstrName = &trustee[0];
        PACL new_acl = nullptr;
        code = ::SetEntriesInAclW(1, &access, old_acl, &new_acl);
        // One code serves both steps: if the merge fails, the write is skipped and its code
        // reaches the report below.
        if (code == ERROR_SUCCESS)
            code = ::SetNamedSecurityInfoW(&wide_path[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, new_acl, nullptr);
        if (new_acl != nullptr) ::LocalFree(new_acl);
        ::LocalFree(descriptor);
        if (code != ERROR_SUCCESS) {
            if (error != nullptr)
                *error = "cannot give " + std::string(account) + " the directory " +
                         std::string(path) + ": " + SystemText(code);
            return false;
        }
        return true;
    } catch (...) {
        if (error != nullptr) *error = "out of memory";
        return false;
    }
}

}  // namespace os
