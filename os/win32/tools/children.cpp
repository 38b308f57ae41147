// Child processes of the service's supervisor: CreateProcessW with a pipe
// for standard input.  Only the pipe's read end is inheritable, and the
// handle list names the three standard handles alone, so nothing else of
// the supervisor leaks into the child.
#include <windows.h>

#include <new>
#include <vector>

#include "os/tools.h"
#include "os/win32/tools/internal.h"

namespace os {

struct CChild {
    HANDLE process = nullptr;
    HANDLE input = nullptr;  // our end of the child's standard input
    DWORD id = 0;
};

namespace {

// One argument as CommandLineToArgvW reads it back: quoted when it holds a
// blank or a quote or is empty; backslashes doubled before a quote.
void AppendArgument(std::wstring* line, const std::wstring& argument) {
    if (!line->empty()) *line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        *line += argument;
        return;
    }
    *line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line->append(backslashes, L'\\');
        backslashes = 0;
        *line += c;
    }
    line->append(backslashes * 2, L'\\');
    *line += L'"';
}

}  // namespace

CChild* StartChild(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return nullptr;
    try {
        std::wstring line;
        for (const std::string& a : arguments) AppendArgument(&line, win32::Wide(a.c_str()));
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return nullptr;
        ::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
        HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
        // A service has no standard output: the child gets none either.
        std::vector<HANDLE> handles{read_end};
        if (out != nullptr && out != INVALID_HANDLE_VALUE &&
            ::SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
            handles.push_back(out);
        if (err != nullptr && err != INVALID_HANDLE_VALUE && err != out &&
            ::SetHandleInformation(err, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
            handles.push_back(err);
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<char> list_memory(size);
        LPPROC_THREAD_ATTRIBUTE_LIST list =
            reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
        const bool have_list =
            ::InitializeProcThreadAttributeList(list, 1, 0, &size) &&
            ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                        handles.size() * sizeof(HANDLE), nullptr, nullptr);
        STARTUPINFOEXW startup;
        ZeroMemory(&startup, sizeof startup);
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = read_end;
        startup.StartupInfo.hStdOutput = out;
        startup.StartupInfo.hStdError = err;
        if (have_list) startup.lpAttributeList = list;
        PROCESS_INFORMATION process;
        const std::wstring program = win32::Wide(arguments[0].c_str());
        const BOOL started = ::CreateProcessW(
            program.c_str(), &line[0], nullptr, nullptr, TRUE,
            CREATE_UNICODE_ENVIRONMENT | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr,
            nullptr, &startup.StartupInfo, &process);
        if (have_list) ::DeleteProcThreadAttributeList(list);
        ::CloseHandle(read_end);
        if (!started) {
            ::CloseHandle(write_end);
            return nullptr;
        }
        ::CloseHandle(process.hThread);
        CChild* child = new (std::nothrow) CChild;
        if (child == nullptr) {
            ::TerminateProcess(process.hProcess, 1);
            ::CloseHandle(process.hProcess);
            ::CloseHandle(write_end);
            return nullptr;
        }
        child->process = process.hProcess;
        child->input = write_end;
        child->id = process.dwProcessId;
        return child;
    } catch (...) {
        return nullptr;
    }
}

std::uint32_t ChildId(const CChild* child) { return child == nullptr ? 0 : child->id; }

bool TellChild(CChild* child, const std::string& line) {
    if (child == nullptr || child->input == nullptr) return false;
    const std::string text = line + "\n";
    DWORD written = 0;
    return ::WriteFile(child->input, text.data(), static_cast<DWORD>(text.size()), &written,
                       nullptr) &&
           written == text.size();
}

void CloseChildInput(CChild* child) {
    if (child == nullptr || child->input == nullptr) return;
    ::CloseHandle(child->input);
    child->input = nullptr;
}

int WaitChild(CChild* child, int milliseconds, std::uint32_t* exit_code) {
    if (child == nullptr) return kChildExited;
    const DWORD timeout = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
    if (::WaitForSingleObject(child->process, timeout) != WAIT_OBJECT_0) return kChildRunning;
    DWORD code = 0;
    ::GetExitCodeProcess(child->process, &code);
    if (exit_code != nullptr) *exit_code = code;
    // Exceptions end a process with their status (0xC0000005 ...).
    return (code & 0xC0000000u) == 0xC0000000u ? kChildCrashed : kChildExited;
}

void KillChild(CChild* child) {
    if (child != nullptr) ::TerminateProcess(child->process, 0xC000013Au);  // as Ctrl+C would
}

void FreeChild(CChild* child) {
    if (child == nullptr) return;
    if (::WaitForSingleObject(child->process, 0) != WAIT_OBJECT_0) {
        KillChild(child);
        ::WaitForSingleObject(child->process, INFINITE);
    }
    CloseChildInput(child);
    ::CloseHandle(child->process);
    delete child;
}

bool KillProcessById(std::uint32_t pid) {
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return false;
    const bool ended = ::TerminateProcess(process, 1) != 0;
    if (ended) ::WaitForSingleObject(process, 5000);
    ::CloseHandle(process);
    return ended;
}

bool ProcessRuns(std::uint32_t pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
    const bool runs = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return runs;
}

std::string OwnProgramPath() {
    std::vector<wchar_t> buffer(32768);
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return std::string();
    return win32::Narrow(buffer.data());
}

int ReadStandardInput(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return -1;
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return 0;
    DWORD read = 0;
    if (!::ReadFile(input, buffer, static_cast<DWORD>(size), &read, nullptr))
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<int>(read);
}

namespace {

volatile int* s_stop_flag = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
    if (s_stop_flag != nullptr) *s_stop_flag = 1;
    return TRUE;
}

}  // namespace

void CatchStopSignals(volatile int* flag) {
    s_stop_flag = flag;
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace os
