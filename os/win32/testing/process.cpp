// Child processes for the tests: CreateProcess and a bounded wait.
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <string>

#include "os/testing.h"

namespace os {

int RunProcess(const char* const* arguments, int milliseconds, std::uint32_t* exit_code) {
    if (arguments == nullptr || arguments[0] == nullptr) return kProcessNotStarted;
    // Each argument quoted; the tests pass none with quotes of its own.
    std::string command;
    for (const char* const* a = arguments; *a != nullptr; ++a)
        command += (command.empty() ? "\"" : " \"") + std::string(*a) + "\"";
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!::CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return kProcessNotStarted;
    ::CloseHandle(process.hThread);
    int result = kProcessExited;
    if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(milliseconds)) !=
        WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 1);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        result = kProcessHung;
    } else {
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        if (exit_code != nullptr) *exit_code = code;
    }
    ::CloseHandle(process.hProcess);
    return result;
}

void EndProcess(std::uint32_t code) { ::ExitProcess(code); }

bool FreezeProcess(std::uint32_t pid) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    int frozen = 0;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != pid) continue;
        HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        if (::SuspendThread(thread) != static_cast<DWORD>(-1)) ++frozen;
        ::CloseHandle(thread);
    }
    ::CloseHandle(snapshot);
    return frozen > 0;
}

std::size_t ResidentBytes() {
    PROCESS_MEMORY_COUNTERS counters;
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.WorkingSetSize;
}

}  // namespace os
