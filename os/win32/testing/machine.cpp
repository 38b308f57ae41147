// Test aids that set up the machine: the root variable, symbolic links and
// a look at the global mutexes.  Here they are the
// machine's own: tests that write the registry or make links need the rights
// for it (Wine grants them).
#include <windows.h>
#include <aclapi.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os/testing.h"
#include "os/win32/zero_scan.inc"

namespace os {

bool SetTestRoot(const char* root) {
    ::_putenv_s("OVMS_ROOT", root != nullptr ? root : "");
    return false;  // drive C, the shell folders and the registry are the machine's
}

namespace {

// Wine's CreateSymbolicLink reports success and makes nothing, and its file
// calls follow a link of the Unix side even to delete it; but a Windows
// program there can run a Unix one.  So under Wine the tests' links are
// made and removed by the Unix ln and rm, on the Unix names of the paths.
typedef char*(__cdecl* UnixNameFunction)(const wchar_t* path);

UnixNameFunction WineUnixName() {
    const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    return kernel != nullptr ? reinterpret_cast<UnixNameFunction>(reinterpret_cast<void*>(
                                   ::GetProcAddress(kernel, "wine_get_unix_file_name")))
                             : nullptr;
}

std::string UnixName(UnixNameFunction unix_name, const char* path) {
    wchar_t wide[MAX_PATH * 4];
    if (::MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH * 4) <= 0) return std::string();
    char* name = unix_name(wide);
    if (name == nullptr) return std::string();
    std::string result = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

// Starts a program, a Unix one under Wine.  For a Unix program Wine reports
// success with no process handle and leaves in hThread a stale value that
// may be any handle of this process (a test's listening socket, say):
// closing it cut the socket from under its waiting accept.  So the handles
// are closed only when a process handle came back.
bool StartProgram(std::string command) {
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);
    if (!::CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return false;
    if (process.hProcess != nullptr) {
        ::CloseHandle(process.hProcess);
        ::CloseHandle(process.hThread);
    }
    return true;
}

// Runs a Unix program with two or three arguments until `done` tells that
// it has had its effect: Wine neither waits for a Unix program nor reports
// its exit code.
bool RunUnix(const char* program, const char* option, const std::string& first,
             const std::string& second, bool (*done)(const char* path), const char* path) {
    std::string command = std::string(program) + " " + option + " \"" + first + "\"";
    if (!second.empty()) command += " \"" + second + "\"";
    if (!StartProgram(command)) return false;
    for (int waited = 0; waited < 5000; ++waited) {
        if (done(path)) return true;
        ::Sleep(1);
    }
    return false;
}

bool IsGone(const char* path) { return !PathExists(path); }

// Listed in its folder: Wine tells nothing else about a FIFO or a device
// by its name (its attributes cannot be had).
bool IsListed(const char* path) {
    WIN32_FIND_DATAA data;
    const HANDLE find = ::FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    ::FindClose(find);
    return true;
}

// Whether this process's token may list the folder and reach into it, as
// the folder's security descriptor tells.
bool TokenMayList(const char* path) {
    static const SECURITY_INFORMATION kAsked =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD descriptor[16384];
    DWORD needed = 0;
    if (!::GetFileSecurityA(path, kAsked, descriptor, sizeof descriptor, &needed)) return false;
    HANDLE token = nullptr, impersonation = nullptr;
    BOOL may = FALSE;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token) &&
        ::DuplicateToken(token, SecurityIdentification, &impersonation)) {
        GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                                   FILE_ALL_ACCESS};
        PRIVILEGE_SET privileges;
        DWORD privileges_size = sizeof privileges;
        DWORD granted = 0;
        if (!::AccessCheck(descriptor, impersonation, FILE_LIST_DIRECTORY | FILE_TRAVERSE, &mapping,
                           &privileges, &privileges_size, &granted, &may))
            may = FALSE;
    }
    if (impersonation != nullptr) ::CloseHandle(impersonation);
    if (token != nullptr) ::CloseHandle(token);
    return may != FALSE;
}

bool IsClosedToUs(const char* path) { return !TokenMayList(path); }

}  // namespace

bool SetFolderMode(const char*, int) { return false; }

int FileModeBits(const char*) { return -1; }

bool SetFolderClosed(const char* path, bool closed) {
    if (path == nullptr) return false;
    // Wine keeps no DACL that the Unix mode bits cannot hold, and makes the
    // folder's rights from those bits: there the Unix chmod sets them.
    if (const UnixNameFunction unix_name = WineUnixName()) {
        const std::string name = UnixName(unix_name, path);
        return !name.empty() &&
               RunUnix("Z:\\bin\\chmod", closed ? "000" : "755", name, std::string(),
                       closed ? &IsClosedToUs : &TokenMayList, path);
    }
    // An ACL with room for one ACE of a SID of one sub-authority (Everyone).
    DWORD acl_buffer[64];
    ACL* acl = reinterpret_cast<ACL*>(acl_buffer);
    if (!::InitializeAcl(acl, sizeof acl_buffer, ACL_REVISION)) return false;
    if (!closed) {
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        PSID everyone = nullptr;
        if (!::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                        &everyone))
            return false;
        const BOOL added =
            ::AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                    FILE_ALL_ACCESS, everyone);
        ::FreeSid(everyone);
        if (!added) return false;
    }
    return ::SetNamedSecurityInfoA(const_cast<char*>(path), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
}

bool MakeSymbolicLink(const char* target, const char* link) {
    if (target == nullptr || link == nullptr) return false;
    // Without the developer-mode flag only administrators may make links.
    const DWORD kAllowUnprivileged = 0x2;
    const DWORD flags =
        (IsDirectory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | kAllowUnprivileged;
    return ::CreateSymbolicLinkA(link, target, flags) != 0;
}

bool MakeFollowedLink(const char* target, const char* link) {
    if (target == nullptr || link == nullptr) return false;
    if (const UnixNameFunction unix_name = WineUnixName()) {
        const std::string from = UnixName(unix_name, target);
        const std::string to = UnixName(unix_name, link);
        return !from.empty() && !to.empty() &&
               RunUnix("Z:\\bin\\ln", "-s", from, to, &PathExists, link);
    }
    return MakeSymbolicLink(target, link) && PathExists(link);
}

bool OthersMayRead(const char*) { return false; }

namespace {

// The swapper under Wine: one perl run, bounded to two minutes of its own,
// that begins when the go file appears, stops when the stop file appears
// and then writes its count.  It rests 0.2 ms after each swap: flat out it
// floods Wine's server with the folder's changes, and events then wait for
// seconds.
const char kSwapperScript[] =
    "my ($p, $t, $a, $stop, $out, $text, $go) = @ARGV;\n"
    "my $end = time() + 120; my $n = 0;\n"
    "select(undef, undef, undef, 0.001) until (-e $go || -e $stop || time() > $end);\n"
    "until (-e $stop || time() > $end) {\n"
    "  if (!-e $p && !-l $p) { if (open(my $f, '>', $p)) { print $f $text; close $f; } }\n"
    "  next unless rename($p, $a);\n"
    "  unlink($p) if symlink($t, $p);\n"
    "  rename($a, $p); $n++;\n"
    "  select(undef, undef, undef, 0.0002);\n"
    "}\n"
    "if (open(my $o, '>', \"$out.tmp\")) { print $o $n; close $o; rename(\"$out.tmp\", $out); }\n";

struct WineSwapper {
    std::string script, stop, count, away, go;
};

bool WriteText(const std::string& path, const char* text) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::strlen(text));
    const bool ok = ::WriteFile(file, text, size, &written, nullptr) && written == size;
    ::CloseHandle(file);
    return ok;
}

}  // namespace

void* StartLinkSwapper(const char* path, const char* target, const char* text) {
    const UnixNameFunction unix_name = WineUnixName();
    if (unix_name == nullptr || path == nullptr || target == nullptr || text == nullptr)
        return nullptr;
    WineSwapper* swapper = new WineSwapper;
    swapper->script = std::string(path) + "-swapper.pl";
    swapper->stop = std::string(path) + "-stop";
    swapper->count = std::string(path) + "-count";
    swapper->away = std::string(path) + "-away";
    swapper->go = std::string(path) + "-go";
    ::DeleteFileA(swapper->go.c_str());
    ::DeleteFileA(swapper->stop.c_str());
    ::DeleteFileA(swapper->count.c_str());
    const std::string names[] = {UnixName(unix_name, swapper->script.c_str()),
                                 UnixName(unix_name, path),
                                 UnixName(unix_name, target),
                                 UnixName(unix_name, swapper->away.c_str()),
                                 UnixName(unix_name, swapper->stop.c_str()),
                                 UnixName(unix_name, swapper->count.c_str())};
    std::string command = "Z:\\usr\\bin\\perl";
    bool named = true;
    for (const std::string& name : names) {
        named = named && !name.empty();
        command += " \"" + name + "\"";
    }
    const std::string go = UnixName(unix_name, swapper->go.c_str());
    named = named && !go.empty();
    command += " \"" + std::string(text) + "\" \"" + go + "\"";
    if (!named || !WriteText(swapper->script, kSwapperScript) || !StartProgram(command)) {
        ::DeleteFileA(swapper->script.c_str());
        delete swapper;
        return nullptr;
    }
    return swapper;
}

void BeginLinkSwaps(void* handle) {
    if (handle != nullptr) WriteText(static_cast<WineSwapper*>(handle)->go, "go");
}

int StopLinkSwapper(void* handle) {
    WineSwapper* swapper = static_cast<WineSwapper*>(handle);
    if (swapper == nullptr) return -1;
    WriteText(swapper->stop, "stop");
    // Wine neither waits for a Unix program nor reports its exit: its count
    // file tells that it ended.
    int swaps = -1;
    for (int waited = 0; waited < 20000 && swaps < 0; ++waited) {
        HANDLE file = ::CreateFileA(swapper->count.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            ::Sleep(1);
            continue;
        }
        char digits[32] = "";
        DWORD read = 0;
        ::ReadFile(file, digits, sizeof digits - 1, &read, nullptr);
        ::CloseHandle(file);
        digits[read] = 0;
        swaps = std::atoi(digits);
    }
    ::DeleteFileA(swapper->script.c_str());
    ::DeleteFileA(swapper->stop.c_str());
    ::DeleteFileA(swapper->count.c_str());
    ::DeleteFileA(swapper->away.c_str());
    ::DeleteFileA(swapper->go.c_str());
    delete swapper;
    return swaps;
}

bool MakeFifo(const char* path) {
    const UnixNameFunction unix_name = WineUnixName();
    if (unix_name == nullptr || path == nullptr) return false;
    const std::string name = UnixName(unix_name, path);
    return !name.empty() &&
           RunUnix("Z:\\usr\\bin\\mkfifo", "-m600", name, std::string(), &IsListed, path);
}

bool MakeLinkToEndlessDevice(const char* link) {
    const UnixNameFunction unix_name = WineUnixName();
    if (unix_name == nullptr || link == nullptr) return false;
    const std::string name = UnixName(unix_name, link);
    return !name.empty() && RunUnix("Z:\\bin\\ln", "-s", "/dev/zero", name, &IsListed, link);
}

namespace {

// rm under Wine: Wine cannot see a link that leads nowhere, nor a FIFO, so
// their going does not tell that rm has run, and an rm still to run would
// delete what the next step puts at that name.  rm takes its names in
// order: a plain file named after the path, removed last, is the witness.
bool RemoveByUnixRm(UnixNameFunction unix_name, const char* option, const char* path) {
    const std::string name = UnixName(unix_name, path);
    if (name.empty()) return false;
    static std::atomic<int> s_witnesses(0);
    const std::string witness = std::string(path) + ".rm-" +
                                std::to_string(::GetCurrentProcessId()) + "-" +
                                std::to_string(++s_witnesses);
    const HANDLE file = ::CreateFileA(witness.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    const std::string witness_name = UnixName(unix_name, witness.c_str());
    if (witness_name.empty() ||
        !RunUnix("Z:\\bin\\rm", option, name, witness_name, &IsGone, witness.c_str())) {
        ::DeleteFileA(witness.c_str());
        return false;
    }
    return IsGone(path);
}

}  // namespace

bool RemoveSymbolicLink(const char* link) {
    if (link == nullptr) return false;
    if (const UnixNameFunction unix_name = WineUnixName())
        return RemoveByUnixRm(unix_name, "-f", link);
    // A link to a folder is a directory entry of its own and goes as one.
    return ::RemoveDirectoryA(link) != FALSE || ::DeleteFileA(link) != FALSE;
}

namespace {

// Windows itself: a reparse point (a link, a junction) is an entry of its
// own and goes as one; only real folders are entered.
void RemoveEntries(const std::string& folder) {
    WIN32_FIND_DATAA entry;
    const HANDLE find = ::FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = entry.cFileName;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "\\" + name;
        ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        const DWORD kind = entry.dwFileAttributes;
        if ((kind & FILE_ATTRIBUTE_DIRECTORY) != 0 && (kind & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            RemoveEntries(path);
        if ((kind & FILE_ATTRIBUTE_DIRECTORY) != 0)
            ::RemoveDirectoryA(path.c_str());
        else
            ::DeleteFileA(path.c_str());
    } while (::FindNextFileA(find, &entry));
    ::FindClose(find);
}

}  // namespace

bool RemoveTree(const char* path) {
    if (path == nullptr || path[0] == 0) return false;
    std::string folder = path;
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    if (const UnixNameFunction unix_name = WineUnixName()) {
        return IsGone(folder.c_str()) || RemoveByUnixRm(unix_name, "-rf", folder.c_str());
    }
    RemoveEntries(folder);
    ::RemoveDirectoryA(folder.c_str());
    return IsGone(folder.c_str());
}

bool MakeHardLink(const char* target, const char* link) {
    return target != nullptr && link != nullptr &&
           ::CreateHardLinkA(link, target, nullptr) != FALSE;
}

bool CollectDebuggerOutput(void (*)(const char*)) { return false; }

bool GlobalMutexExists(const char* name) {
    HANDLE mutex = ::OpenMutexA(SYNCHRONIZE, FALSE, name);
    if (mutex == nullptr)
        return ::GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to open
    ::CloseHandle(mutex);
    return true;
}

void* ListenNamedPipe(const char* name) {
    if (name == nullptr) return nullptr;
    const std::string path = std::string("\\\\.\\pipe\\") + name;
    // PIPE_NOWAIT: ConnectNamedPipe only reports what happened so far.
    HANDLE pipe = ::CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT,
                                     PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
    return pipe == INVALID_HANDLE_VALUE ? nullptr : pipe;
}

bool NamedPipeWasOpened(void* pipe) {
    if (pipe == nullptr) return false;
    if (::ConnectNamedPipe(static_cast<HANDLE>(pipe), nullptr)) return true;
    const DWORD error = ::GetLastError();
    // Connected now, or connected and closed again since.
    return error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA;
}

void CloseNamedPipe(void* pipe) {
    if (pipe != nullptr) ::CloseHandle(static_cast<HANDLE>(pipe));
}

const char* FindZeroByteInWords(const char* text, std::size_t length) {
    return zero_scan::InWords(text, length);
}

}  // namespace os
