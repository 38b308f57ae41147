// The OS layer's extras for the programs built on the library (tools/: the
// reference agent and the command-line host with its panel).  The library itself calls none
// of these, and they are not part of it: os/win32/tools/ and os/posix/tools/
// hold their twins, built into the ovms_os_tools library.
#ifndef OS_TOOLS_H
#define OS_TOOLS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "os/os.h"

namespace os {

// ---------------------------------------------------------------- dynamic libraries
// (dynlib.cpp)  LoadLibraryW of the UTF-8 path / dlopen(RTLD_NOW | RTLD_LOCAL).  Null on
// failure, and LastLoadError then tells why.
void* LoadSharedLibrary(const char* path);
void* FindSymbol(void* library, const char* name);  // GetProcAddress / dlsym
void FreeSharedLibrary(void* library);              // ignores null
std::string LastLoadError();
// The file name of the shared library `base`: "base.dll" on Windows,
// "libbase.so" elsewhere.
std::string SharedLibraryName(const char* base);

// ---------------------------------------------------------------- error texts
// (errortext.cpp)  The system's own text for an error number (strerror_r of
// errno's number / FormatMessageW of GetLastError's, in UTF-8), ready to
// follow a colon in a message: "permission denied", "access is denied".
// Never empty: a number the system has no text for is "system error N".
std::string SystemErrorText(int error);
// The shaping it applies to a text (os/error_text.inc): the trailing full
// stop and line ends dropped, a first capital of a word in lower case,
// "system error N" for no text.
std::string ShapeErrorText(const char* text, int error);

// ---------------------------------------------------------------- waits
// (sleep.cpp)  The calling thread sleeps (Sleep / nanosleep).
void SleepMs(int milliseconds);

// ---------------------------------------------------------------- narrow paths
// (paths.cpp)  Whether anything exists at path (the ANSI call on Windows).
bool PathExists(const char* path);

// ---------------------------------------------------------------- UTF-8 paths
// (utf8files.cpp)  Paths in UTF-8 on every system, the protocol's encoding:
// the wide calls on Windows, the plain ones elsewhere.  Sizes and offsets are
// 64-bit, so media files over 2 GiB work in the 32-bit build.
// Calls visit once per entry of the directory, "." and ".." left out; false
// when the directory cannot be opened.  A link (or a junction) is reported
// as what it leads to, with is_link set, so that the caller can find out
// where it really leads; one that leads nowhere is left out.
typedef void (*DirectoryVisitor)(void* context, const char* name, bool is_directory, bool is_link,
                                 std::int64_t size);
bool ListDirectoryUtf8(const char* path, DirectoryVisitor visit, void* context);
// The absolute path with "." / ".." and links resolved; false when the path
// names nothing that exists.
bool CanonicalPathUtf8(const char* path, std::string* out);
// The absolute form of path as written, from the current directory: "." and
// ".." taken away by name (links are not followed, and the path need not
// exist), repeated and trailing separators dropped except the root's
// (GetFullPathNameW / getcwd and the same rules).  False for an empty path or
// when the current directory cannot be read.
bool AbsolutePathUtf8(const char* path, std::string* out);
// Whether path is absolute: "/..." on POSIX; "X:\", "X:/" or "\\server" on
// Windows (a path that begins with one separator depends on the current drive).
bool IsAbsolutePathUtf8(const char* path);
const int kPathMissing = 0;
const int kPathFile = 1;
const int kPathDirectory = 2;
int PathKindUtf8(const char* path);  // kPathMissing ...
// The same, and for kPathMissing *error is the system's number for why
// nothing could be looked at, or 0 when something other than a file or a
// folder is there (a device, a pipe).
int PathKindUtf8(const char* path, int* error);
std::int64_t FileSizeUtf8(const char* path);  // -1 unless a regular file
std::FILE* OpenFileUtf8(const char* path, const char* mode);
// The same, and on failure *error is the system's number for why
// (SystemErrorText words it).
std::FILE* OpenFileUtf8(const char* path, const char* mode, int* error);
bool SeekFile64(std::FILE* file, std::int64_t offset);  // from the start
// Renames over an existing file in one step (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING / rename), for temp-and-rename writes.
bool ReplaceFileUtf8(const char* from, const char* to);
bool MakeDirectoryUtf8(const char* path);  // one level
bool RemoveFileUtf8(const char* path);
bool RemoveDirectoryUtf8(const char* path);  // an empty one
// What a path names itself, as the file system tells one object from
// another: the device and inode (lstat) / the volume serial number and file
// index (GetFileInformationByHandle, opened with FILE_FLAG_OPEN_REPARSE_POINT).
// A link at the path is reported as the link, not as what it leads to, so
// a folder swapped for a link, or for another folder, no longer matches
// what was recorded of it.  False when the path names nothing.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && file == other.file;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
bool FileIdentityUtf8(const char* path, FileIdentity* out);
// Whether the file system takes names alike that differ only in letter case
// (Windows does; Linux does not).
bool FileNamesIgnoreCase();

// ---------------------------------------------------------------- checked files
// (checkedfiles.cpp, random.cpp)  For the reference agent, whose folders
// other people may write.
// Opens path for binary reading and tells what was opened, from the handle
// itself: *final_path is the opened file's path with every link resolved
// (GetFinalPathNameByHandleW / the descriptor's link in /proc), *size its
// size.  Null unless it is a regular file: directories, devices and pipes
// are refused without waiting on them.  The caller judges *final_path and
// reads through the stream, so that a path changed after the open cannot
// change what is read.  Under Wine, whose final path is the opening name
// looked up again, a file opened to be handed out (kCheckedToServe: files
// served, thumbnails, the state) has its final path confirmed three more
// rounds against the handle's own file (docs/linux-port.md); one opened for
// its header only (kCheckedToProbe: what the scan reads of a file's kind
// and length) is looked at once, as the rounds cost the scan of 10,000
// files under Wine nearly three times its time.  Elsewhere both are alike.
const int kCheckedToServe = 0;
const int kCheckedToProbe = 1;
std::FILE* OpenCheckedFileUtf8(const char* path, std::string* final_path, std::int64_t* size,
                               int use = kCheckedToServe);
// Creates path for binary writing only when nothing by that name exists, a
// link included (O_CREAT | O_EXCL | O_NOFOLLOW / CREATE_NEW), so a link
// planted at that name is never written through.  Null otherwise.
std::FILE* CreateNewFileUtf8(const char* path);
// Bytes from the system's random source (getrandom / RtlGenRandom).
bool RandomBytes(void* out, std::size_t size);

// ---------------------------------------------------------------- server sockets
// (serversockets.cpp)  For the reference agent's listeners and connections.
// Before bind: a listener on a fixed port binds again at once after the
// previous one was killed, and no other socket can share the port while it
// listens (SO_REUSEADDR on POSIX, SO_EXCLUSIVEADDRUSE on Windows).
bool PrepareListener(socket_t s);
// A send that cannot go on for this long fails (SO_SNDTIMEO; 0: no limit).
bool SetSendTimeout(socket_t s, int milliseconds);
bool ShutdownSend(socket_t s);  // our direction only: the peer still reads its end
// Segments leave as soon as they are written (TCP_NODELAY): the small last
// segment of one send no longer holds the next back until the peer's
// delayed acknowledgement (40 ms) arrives.
bool SetNoDelay(socket_t s);

// ---------------------------------------------------------------- ready sockets
// (readyset.cpp)  Sockets that several threads wait on together, for a
// server that serves whichever connection has something to read instead of
// keeping a thread asleep on each.  A socket in the set is armed or not: a
// wait reports an armed socket that is ready to read (bytes, its end, an
// error) to one waiter only, with the key it was armed with, and disarms
// it, so that nobody else is told of it until it is armed again.  A waiter
// that serves several ready sockets in a row sleeps, and is switched to,
// only when none is ready.  Null where the system has no such wait
// (Windows): a server there keeps a thread on each connection.
struct ReadySet;
ReadySet* OpenReadySet();
// Enters s or arms it again, with key; false when it cannot.
bool ArmSocket(ReadySet* set, socket_t s, void* key);
void ForgetSocket(ReadySet* set, socket_t s);  // before s is closed
// 1 with the key of a ready socket, 0 when timeout_ms passed (or the waits
// were ended), -1 on failure.
int WaitReady(ReadySet* set, int timeout_ms, void** key);
// Every wait, now and from then on, returns 0 at once: the waiters are to end.
void EndReadyWaits(ReadySet* set);
void CloseReadySet(ReadySet* set);  // ignores null; nobody may wait on it any more
// The CPUs this process may run on (its affinity), at least 1: how many of a
// set's waiters can serve at the same time.
int UsableCpus();

// ---------------------------------------------------------------- the account behind a connection
// (peers.cpp)  Whether the account of the local process at the other end of
// an accepted IPv4 connection may read the folder: list it and reach what is
// in it.  The peer is the socket whose ends are the connection's the other
// way round, an IPv4 one or a dual-stack IPv6 one (::ffff:a.b.c.d): on
// Linux asked of the kernel's socket diagnostics by those exact ends
// (netlink NETLINK_SOCK_DIAG), and where the kernel gives none, found in
// /proc/net/tcp and tcp6 (read within a bound); on Windows the owning
// process in GetExtendedTcpTable's IPv4 and IPv6 tables.  Only one
// established socket held by one process counts.  The
// folder is then checked with that account's rights, never this program's:
//   - POSIX, the same user as this program: opening the folder (its "."
//     entry, which needs both rights) with this program's own rights;
//   - POSIX, this program is the superuser: the same open in a thread of its
//     own whose file-system user, group and groups are the account's
//     (setfsuid, setfsgid, setgroups, which act on that thread alone); the
//     thread ends with the answer, so no other work ever runs with them;
//   - POSIX, any other user (an agent under an account of its own): the
//     account's rights worked out from the owner, group, mode and access
//     list of each folder on the canonical path, walked without following
//     a link, as the system's rules have them for a process without
//     privileges (AccountMayReadByRules);
//   - Windows: AccessCheck of the folder's security descriptor against the
//     process's token, the process held open while its row is read again
//     (so that its id cannot have passed to another process).
// why tells the reason for an answer other than kPeerMayRead.
const int kPeerMayRead = 0;
const int kPeerMayNotRead = 1;
const int kPeerUnknown = 2;  // no one local owner found, or the check could not be made
int PeerMayRead(socket_t s, const char* folder, std::string* why);
// The account that owns the other end of a connection, as a text that
// tells accounts apart (Linux: its uid in decimal; Windows: its SID,
// "S-1-5-..."), looked up the ways asked: kPeerByDiagnostics, the one
// socket asked of Linux's socket diagnostics (netlink), and kPeerByTables,
// the system's whole table of connections.  Both: the diagnostics where the
// kernel gives them, else the tables, as PeerMayRead does.  False, with why,
// unless one account is found by the same rules.
const int kPeerByDiagnostics = 1;
const int kPeerByTables = 2;
bool PeerAccount(socket_t s, int ways, std::string* account, std::string* why);
// That last check for the account with this number (a uid), whoever runs
// this program; kPeerUnknown on Windows, whose accounts are no numbers.
int AccountMayReadByRules(std::uint64_t account, const char* folder, std::string* why);

// ---------------------------------------------------------------- multicast and interfaces
// (multicast.cpp)  For the media server's discovery on the networks the
// operator names.  Addresses in host byte order, as everywhere here.
struct InterfaceAddress {
    std::string name;  // as `ip link` shows it / the adapter's friendly name
    std::uint32_t ip = 0;
    std::uint32_t mask = 0;
};
// Every IPv4 address of an interface that is up (getifaddrs /
// GetAdaptersAddresses).
bool ListInterfaces(std::vector<InterfaceAddress>* out);
// A UDP socket bound to the any-address at port that other programs may
// bind too (SO_REUSEADDR, and SO_REUSEPORT where there is one): the
// discovery port belongs to no one program.
socket_t SharedUdpSocket(std::uint16_t port);
bool JoinMulticastGroup(socket_t s, std::uint32_t group, std::uint32_t interface_ip);
// The socket's multicast datagrams leave by interface_ip with this TTL and
// loop back to this machine's own listeners.
bool SetMulticastSender(socket_t s, std::uint32_t interface_ip, int ttl);

// ---------------------------------------------------------------- instance lock
// (instancelock.cpp)  Creates the file when missing and takes an exclusive
// lock on it that lasts until UnlockFileUtf8 or the end of the process.  A
// link or anything but a regular file at the path is refused (kLockNotPlain).
const int kLockTaken = 0;
const int kLockHeld = 1;      // another opening of the file holds the lock
const int kLockFailed = 2;    // the file cannot be created or opened: *error tells why
const int kLockNotPlain = 3;  // a link, a folder, a pipe ... is at the path
// *error (may be null) is the system's error number of a kLockFailed, else 0.
int LockFileUtf8(const char* path, void** lock, int* error = nullptr);
void UnlockFileUtf8(void* lock);  // ignores null

// ---------------------------------------------------------------- the service's named event
// (service.cpp)  The side of the named restart event that the service owns:
// it creates the event, waits on it and closes it; the library only sets it
// (SignalNamedEvent).  Create opens the event when it exists already.
//
// Who may use the event: every signed-in account may set it and wait on it
// (EVENT_MODIFY_STATE | SYNCHRONIZE for Authenticated Users; a semaphore of
// mode 0666), so that a host without administrator rights can ask for a
// restart; only the system, the administrators and the creator hold any
// other right, changing the event's own rights included.
void* CreateNamedEvent(const char* name);
bool WaitNamedEvent(void* event, int milliseconds);  // true when set; -1 waits forever
void CloseNamedEvent(void* event);                   // ignores null
// The rights of the event as its security descriptor (its DACL) or its file
// mode grants them, read back from the object.  `who` is a SID in text form
// ("S-1-5-11") or, on POSIX, "owner", "group" or "other".
const std::uint32_t kRightSet = 1;           // EVENT_MODIFY_STATE / write
const std::uint32_t kRightWait = 2;          // SYNCHRONIZE / read
const std::uint32_t kRightChangeRights = 4;  // WRITE_DAC or WRITE_OWNER / chmod
const std::uint32_t kRightOther = 8;         // anything else (DELETE, READ_CONTROL ...)
struct CAccessEntry {
    std::string who;
    bool allow;
    std::uint32_t rights;
};
bool NamedEventAccess(void* event, std::vector<CAccessEntry>* entries);
// The `who` of the entry that covers every signed-in account: "S-1-5-11"
// (Authenticated Users) / "other".
const char* EveryAccount();

// ---------------------------------------------------------------- child processes
// (children.cpp)  For the service's supervisor: a child whose standard input
// is a pipe from this process (a line per command; its end tells the child
// that the supervisor has gone) and whose standard output and error are
// this process's.  No other handle or descriptor is inherited.
struct CChild;
// arguments[0] is the program's UTF-8 path.  Null when it cannot be started.
CChild* StartChild(const std::vector<std::string>& arguments);
std::uint32_t ChildId(const CChild* child);              // the process id
bool TellChild(CChild* child, const std::string& line);  // line and "\n"
void CloseChildInput(CChild* child);
// Waits at most `milliseconds` for the child to end.  kChildRunning, or
// kChildExited with its exit code, or kChildCrashed (a signal on POSIX; on
// Windows an exit code of the 0xC0000000 kind).
const int kChildRunning = 0;
const int kChildExited = 1;
const int kChildCrashed = 2;
int WaitChild(CChild* child, int milliseconds, std::uint32_t* exit_code);
void KillChild(CChild* child);  // TerminateProcess / SIGKILL; reaped by WaitChild
void FreeChild(CChild* child);  // kills a child still running first; ignores null
// Ends the process of that id (TerminateProcess / SIGKILL); false when it
// cannot be opened or ended.  For the tests and ovms-agent service status.
bool KillProcessById(std::uint32_t pid);
// Whether a process of that id runs.
bool ProcessRuns(std::uint32_t pid);
// The running program's own path in UTF-8.
std::string OwnProgramPath();
// One read of standard input: bytes, 0 at its end, -1 on an error.
int ReadStandardInput(char* buffer, int size);
// Stops a process that others asked to stop: Ctrl+C, Ctrl+Break, the
// console's close / SIGINT, SIGTERM.  The handler only sets the flag.
void CatchStopSignals(volatile int* flag);

// ---------------------------------------------------------------- the service manager
// (scm.cpp)  The agent's Windows service with the Service Control Manager.
// On POSIX, systemd units take this role (see docs/agent-guide.md): every
// call answers kServiceUnsupported.
const int kServiceOk = 0;
const int kServiceUnsupported = 1;  // no Service Control Manager here
const int kServiceDenied = 2;       // administrator rights needed
const int kServiceExists = 3;       // install: the name is taken
const int kServiceMissing = 4;      // no service of that name
const int kServiceBadName = 5;      // the manager refuses the name
const int kServiceBadAccount = 6;   // the account or its password is refused
const int kServiceTimedOut = 7;     // start or stop did not finish in time
const int kServiceFailed = 8;       // anything else; see the text
struct CServiceConfig {
    std::string name;          // the service's key name
    std::string display_name;  // shown in services.msc
    std::string description;
    std::string command_line;  // program and arguments, quoted as CreateProcess reads them
    std::string account;       // "" LocalSystem, or "NT AUTHORITY\LocalService", ".\user" ...
    std::string password;      // for a user account
    // What the manager does when the service fails: restart after each
    // delay in turn (the last one repeats), the count forgotten after
    // reset_seconds without a failure.
    std::vector<int> restart_delays_ms;
    int reset_seconds = 0;
};
const int kServiceStopped = 1;
const int kServiceStarting = 2;
const int kServiceStopping = 3;
const int kServiceRunning = 4;
const int kServiceOtherState = 5;  // paused, continuing ...
struct CServiceStatus {
    int state = 0;  // kServiceStopped ...
    std::uint32_t pid = 0;
    std::uint32_t exit_code = 0;
    bool automatic = false;  // start type
    std::string account;
    std::string command_line;
    int recovery_actions = 0;  // restarts the manager does after a failure
};
// Creates the service (own process, automatic start, normal error control)
// with its description and recovery actions, which also apply when it stops
// with an error code.  Nothing stays registered when a later step fails.
// A manager that does not keep recovery actions (Wine's) leaves a line in
// *warning and the service installed.
int InstallService(const CServiceConfig& config, std::string* error, std::string* warning);
int UninstallService(const char* name, std::string* error);  // stopped first
int StartServiceByName(const char* name, int milliseconds, std::string* error);
int StopServiceByName(const char* name, int milliseconds, std::string* error);
int QueryService(const char* name, CServiceStatus* status, std::string* error);
// The account of this process, as the manager takes it (".\name").
std::string CurrentAccount();
// Gives `account` full control of the directory and what it will hold
// (inherited), beside what is there.  True on POSIX, where the unit's
// user owns its state directory.
bool GrantDirectory(const char* path, const char* account, std::string* error);

// ---------------------------------------------------------------- the service's own side
// (servicehost.cpp)  Run by the manager: the program hands its work to
// RunService, which reports start pending, running, stop pending and
// stopped with wait hints, and calls back on the manager's thread.
class IServiceWork {
public:
    // Until the work runs or has failed; false ends the service with an error.
    virtual bool Start() = 0;
    // Stop or shutdown: returns when the work has ended.
    virtual void Stop() = 0;
    // The machine resumed from sleep.
    virtual void Resumed() = 0;

protected:
    ~IServiceWork() {}
};
// Windows: connects to the manager (StartServiceCtrlDispatcherW) and
// returns when the service has stopped; false when the program was not
// started by the manager.  POSIX: runs the work in the foreground until
// SIGTERM or SIGINT (systemd's stop) and returns true.
bool RunService(const char* name, IServiceWork* work);
// A line in the system's log: the Application event log under the source
// `name` (ReportEventW), or standard error, which the journal keeps.
const int kLogInformation = 0;
const int kLogWarning = 1;
const int kLogError = 2;
void ReportServiceEvent(const char* name, int kind, const std::string& text);

// ---------------------------------------------------------------- the browser
// (browser.cpp)  Hands a URL to the user's browser (ShellExecuteW "open" /
// xdg-open, started detached, no shell).  Returns at once; false when
// nothing could be started.
bool OpenInBrowser(const char* url);

// ---------------------------------------------------------------- registry switches
// (registry.cpp)  Set and remove a key below HKEY_LOCAL_MACHINE
// (RegCreateKeyExW + RegSetValueExW of a REG_DWORD / RegDeleteKeyW; the key's
// file on POSIX): the debug log's switch of ovms --verbose, and the tests'
// set-up.  DeleteMachineKey is true also when the key did not exist.
bool WriteMachineDword(const wchar* key_path, const wchar* name, std::uint32_t value);
bool DeleteMachineKey(const wchar* key_path);

// ---------------------------------------------------------------- standard output
// (console.cpp)  Writes UTF-8 text to standard output (stream 1) or standard
// error (2): to a Windows console as UTF-16 (WriteConsoleW), so that every
// character shows whatever the console's code page; to a pipe or a file as
// the bytes.
void WriteStandard(int stream, const std::string& text);
bool IsTerminal(int stream);  // a console or a terminal

// ---------------------------------------------------------------- file versions
// (program/version.cpp, with the entry point: only the programs link it)
// The file's version resource as "major.minor.patch"; false
// when it has none (always on POSIX, where shared objects carry no such
// resource).
bool FileVersion(const char* path, std::string* version);

}  // namespace os

// The program's own main, called by the programs' entry point (program/
// main.cpp, a library of its own) with the arguments in UTF-8: wmain on
// Windows, so that every argument arrives whole.
int ProgramMain(int argc, char** argv);

#endif  // OS_TOOLS_H
