// The one door to the operating system for the library.  Everything above
// this layer calls these functions and includes no system header; os/win32/
// implements them with the Win32 API and os/posix/ with POSIX, file for file:
//   sockets.cpp  threads.cpp  time.cpp    text.cpp     debug.cpp
//   profile.cpp  files.cpp    paths.cpp   account.cpp  registry.cpp
//   named.cpp    window.cpp   logfile.cpp nonblocking.cpp
//   descriptors.cpp  inside.cpp
//   entry.cpp (the library's entry point and module handle)
// Two more headers serve other audiences and are never part of the library:
// os/tools.h the programs built on it (tools/: UTF-8 paths, dynamic loading,
// the service's side of the named restart event), os/testing.h the tests,
// fuzzers and benchmarks (set-up of the machine, descriptor pairs).  Their
// twins live in tools/ and testing/ below each system's folder.
// The names avoid those of Win32 functions and macros on purpose (CreateMutex,
// GetMessage, DeleteFile ... are macros in <windows.h>).
//
// Failure, the same way in all three headers: a call says that it failed in
// its result and nowhere else, by the kind of what it returns.
//   - bool: false.
//   - a handle or pointer (socket_t, thread_t, mutex_t, event_t, FILE*,
//     void*): kNoSocket or null.
//   - a count of bytes or sockets, where 0 is a result (the end of a
//     stream, a time-out): -1 (Send, Receive, WaitSockets, ReadDescriptor).
//   - a count of characters, where no success is empty: 0 (the text
//     conversions, LibraryPath, ExecutablePath).
//   - an index: a negative named constant (WaitEvents: kWaitTimeout,
//     kWaitFailed).
//   - an int named as a status: 0 for success, else the system's error
//     number for the log (SignalNamedEvent), or a named constant (kLock*).
// Why a socket call failed: LastSocketError() right after it.  Nothing
// throws and nothing leaves errno or GetLastError() for the caller to read.
// A call whose result is a value, not an outcome (TickCount, NowLocal,
// ReadProfileString, which gives the fallback like its Win32 model), cannot
// fail.
#ifndef OS_OS_H
#define OS_OS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

// OS_W("text") is a UTF-16 literal of the platform's wide type.
#ifdef _WIN32
#define OS_W_(s) L##s
#else
#define OS_W_(s) u##s
#endif
#define OS_W(s) OS_W_(s)

// OS_PRINTF(f, a) on a printf-like function: its format is parameter f
// (counting `this` of a member as 1) and the arguments begin at a; the
// compiler checks them.  MinGW's C++ runtime formats with its own printf,
// whose conversions __MINGW_PRINTF_FORMAT names.
#if defined(__GNUC__) && defined(__MINGW_PRINTF_FORMAT)
#define OS_PRINTF(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#elif defined(__GNUC__)
#define OS_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define OS_PRINTF(f, a)
#endif

// A thread-local variable.  The Windows build keeps thread-local variables
// the emulated way, as GCC's C++ runtime does; clang's CodeView record of
// such a variable names a symbol that only native thread-local storage
// defines, so there the variable carries no debug information.
#if defined(_WIN32) && defined(__clang__)
#define OS_THREAD_LOCAL __attribute__((nodebug)) thread_local
#else
#define OS_THREAD_LOCAL thread_local
#endif

#ifdef _WIN32
#define OS_CALLBACK __stdcall
#define OS_SEP "\\"
#define OS_SEP_CHAR '\\'
#else
#define OS_CALLBACK
#define OS_SEP "/"
#define OS_SEP_CHAR '/'
#endif

namespace os {

#ifdef _WIN32
typedef wchar_t wchar;
#else
typedef char16_t wchar;
#endif

// ---------------------------------------------------------------- sockets
// A socket handle: SOCKET on Windows (32 bits in this 32-bit build), a file
// descriptor elsewhere.  kNoSocket is INVALID_SOCKET / -1.
typedef std::intptr_t socket_t;
const socket_t kNoSocket = -1;

// IPv4 addresses and ports are in host byte order at this interface.
const std::uint32_t kLoopback = 0x7F000001u;
const std::uint32_t kAnyAddress = 0u;

bool SocketsStartup();  // WSAStartup(2.0); always true elsewhere
socket_t TcpSocket();   // IPv4 stream socket or kNoSocket
socket_t UdpSocket();   // IPv4 datagram socket or kNoSocket
bool SetReceiveTimeout(socket_t s, int milliseconds);
// Room for datagrams that arrive faster than they are read (SO_RCVBUF); the
// system may grant less than asked for (Linux: net.core.rmem_max).
bool SetReceiveBuffer(socket_t s, int bytes);
bool Connect(socket_t s, std::uint32_t ip, std::uint16_t port);
int Send(socket_t s, const void* data, int length);  // bytes sent or -1
int Receive(socket_t s, void* data, int length);     // bytes, 0 at close, -1 error
int SendTo(socket_t s, const void* data, int length, std::uint32_t ip, std::uint16_t port);
// One datagram; ip and port may be null.  Returns bytes or -1.
int ReceiveFrom(socket_t s, void* data, int length, std::uint32_t* ip, std::uint16_t* port);
bool Bind(socket_t s, std::uint32_t ip, std::uint16_t port);
bool LocalAddress(socket_t s, std::uint32_t* ip, std::uint16_t* port);  // getsockname
bool Listen(socket_t s, int backlog);
socket_t Accept(socket_t s, std::uint32_t* ip, std::uint16_t* port);
bool ShutdownSocket(socket_t s);  // both directions
void CloseSocket(socket_t s);     // ignores kNoSocket
int LastSocketError();            // WSAGetLastError / errno
bool IsInterrupted(int error);    // WSAEINTR / EINTR
bool IsOutOfMemory(int error);    // WSAENOBUFS, ERROR_NOT_ENOUGH_MEMORY / ENOMEM, ENOBUFS
// Dotted IPv4 text to an address (inet_addr rules, no name resolution).
bool ParseIPv4(const char* text, std::uint32_t* ip);

// A set of at most 256 sockets for WaitSockets.  Unlike an fd_set it holds any
// descriptor value: the POSIX wait uses poll(), never an fd_set.
class SocketSet {
public:
    static constexpr int kCapacity = 256;
    SocketSet() : m_count(0) {}
    void Clear() { m_count = 0; }
    bool Add(socket_t s) {  // false when the set is full
        if (m_count >= kCapacity) return false;
        m_sockets[m_count] = s;
        m_ready[m_count] = 0;
        ++m_count;
        return true;
    }
    bool IsReady(socket_t s) const {
        for (int i = 0; i < m_count; ++i)
            if (m_sockets[i] == s) return m_ready[i] != 0;
        return false;
    }
    int Count() const { return m_count; }
    socket_t At(int i) const { return m_sockets[i]; }
    void MarkReady(int i, bool ready) { m_ready[i] = ready ? 1 : 0; }

private:
    socket_t m_sockets[kCapacity];
    unsigned char m_ready[kCapacity];
    int m_count;
};

// select(): waits until a socket of either set (each may be null) is ready or
// the time-out passes (timeout_seconds < 0: no time-out).  Returns the number
// of ready sockets, 0 on time-out, -1 on failure (LastSocketError tells why).
int WaitSockets(SocketSet* read, SocketSet* write, int timeout_seconds);
// ---------------------------------------------------------------- threads
typedef void* thread_t;
typedef unsigned(OS_CALLBACK* ThreadMain)(void* argument);
thread_t StartThread(ThreadMain main, void* argument);  // null on failure
// The same with a stack of stack_bytes reserved (0: the system's default).
// StartThread is this with 0, so the library holds it either way; the tools
// and tests call it for their connection threads.
thread_t StartThreadWithStack(ThreadMain main, void* argument, std::size_t stack_bytes);
bool WaitThread(thread_t thread, int milliseconds);  // true once ended; -1 waits forever
void CloseThread(thread_t thread);
std::uint32_t CurrentThreadId();
std::uint32_t CurrentProcessId();

// Unnamed mutex, not owned at creation; its owner may take it again.  Handed
// over first come, first served (fair_mutex.inc); costs no system call while
// nobody waits.
typedef void* mutex_t;
mutex_t NewMutex();
void LockMutex(mutex_t m);
void UnlockMutex(mutex_t m);
void FreeMutex(mutex_t m);  // ignores null
// The threads queued for the mutex now, its owner not counted (0 for null).
int MutexWaiters(mutex_t m);

// Holds an unnamed mutex for one scope: the one lock guard of the library
// and the tools.
class MutexLock {
public:
    explicit MutexLock(mutex_t m) : m_mutex(m) { LockMutex(m_mutex); }
    ~MutexLock() { UnlockMutex(m_mutex); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    mutex_t m_mutex;
};

// True when the library is being unloaded while its threads may still run
// or were stopped wherever they were: the process's end on Windows (the
// entry point is told), and on POSIX, whose exit handlers cannot be told
// from dlclose's, whenever a thread of StartThread has not ended.  Nothing
// may then be locked or freed: a host may return from main or call exit
// without Release.
bool UnloadLeavesState();

// ProcessWide<T>: a process-wide object that the library's threads use.  It
// is built when the library loads and destroyed when it unloads, unless
// UnloadLeavesState: then it is left as it is, for the threads that may
// still use it (and on Windows nothing of a terminating process is freed,
// since a killed thread may hold the heap's lock).
template <typename T>
class ProcessWide {
public:
    ProcessWide() { ::new (static_cast<void*>(m_storage)) T(); }
    ~ProcessWide() {
        if (!UnloadLeavesState()) Get()->~T();
    }
    ProcessWide(const ProcessWide&) = delete;
    ProcessWide& operator=(const ProcessWide&) = delete;
    T& operator*() { return *Get(); }
    T* operator->() { return Get(); }
    T* Get() { return std::launder(reinterpret_cast<T*>(m_storage)); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

// Unnamed auto-reset event, not signalled at creation.
typedef void* event_t;
event_t NewEvent();
void SignalEvent(event_t e);
void FreeEvent(event_t e);  // ignores null
const int kWaitTimeout = -1;
const int kWaitFailed = -2;
// Waits for the first of count events (WaitForMultipleObjects, any).  Returns
// the index of the event that ended the wait (and resets it), kWaitTimeout or
// kWaitFailed.  milliseconds < 0 waits forever.
int WaitEvents(const event_t* events, int count, int milliseconds);

// ---------------------------------------------------------------- time
std::uint32_t TickCount();  // milliseconds, wraps (timeGetTime)
struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};
void NowLocal(LocalTime* out);
std::int64_t UnixTime();  // seconds since 1970

// ---------------------------------------------------------------- text
// UTF-8 <-> UTF-16 with the rules of MultiByteToWideChar / WideCharToMultiByte
// (CP_UTF8, flags 0): invalid input is replaced by U+FFFD; a result that does
// not fit in capacity fails as a whole (returns 0).  length < 0 means the
// input is zero-terminated and the terminator is converted too.  capacity 0
// asks for the size needed.  Returns the units written (or needed).
int Utf8ToUtf16(const char* in, int length, wchar* out, int capacity);
int Utf16ToUtf8(const wchar* in, int length, char* out, int capacity);
// UTF-16 to the system's narrow code page (CP_ACP; UTF-8 elsewhere).
int Utf16ToAnsi(const wchar* in, int length, char* out, int capacity);
std::size_t WideLength(const wchar* text);  // units before the terminator
// The first zero byte of text[0..length), or null: a reply's body of a
// megabyte is scanned on every reply.
const char* FindZeroByte(const char* text, std::size_t length);

// ---------------------------------------------------------------- files
// Private-profile (ini) files with the Windows rules: names compared without
// regard to case, blanks around names and values trimmed, the default only
// when the key is missing.  Returns the characters copied (as
// GetPrivateProfileString, cut to capacity - 1).
int ReadProfileString(const char* section, const char* key, const char* fallback, char* out,
                      int capacity, const char* file);
bool WriteProfileString(const char* section, const char* key, const char* value, const char* file);
int ReadProfileStringW(const wchar* section, const wchar* key, const wchar* fallback, wchar* out,
                       int capacity, const wchar* file);

bool MakeDirectory(const char* path);  // one level; false also when it exists
bool IsDirectory(const char* path);
// read() / _read on a C runtime descriptor: bytes read, 0 at the end, -1 error.
int ReadDescriptor(int fd, void* buffer, int size);
// C runtime streams: text mode means CR LF reads as LF on every system.
std::FILE* OpenFile(const char* path, const char* mode);
std::size_t ReadText(std::FILE* file, void* buffer, std::size_t size);
// ---- inside.cpp: a file that outside input names (an event datagram), opened
// once and checked as the object that was opened, so that no swap of a
// folder for a link between a check and a use can lead elsewhere.  The
// path must lie inside `directory` by its letters first (after "." and ".."
// are resolved as text; on Windows never a UNC or device path), and only
// then is anything opened: the directory as the system resolves it, and
// below it each component without following a link.  The file must be a
// regular file with one name.  Null when any of that fails.
typedef void* inside_file_t;
inside_file_t OpenFileInside(const char* directory, const char* path);
// The file's bytes from its start in text mode (CR LF reads as LF).
std::size_t ReadInsideText(inside_file_t file, void* buffer, std::size_t size);
// Deletes the opened file itself, not whatever its path names by now.
bool RemoveInsideFile(inside_file_t file);
void CloseInsideFile(inside_file_t file);  // ignores null
// Writes `size` bytes as the file `name` (one name) in the folder `folder`
// (one name) of `directory`, the folder reached without following a link:
// the bytes go into a file created new under a temporary name there (never
// through a name or a link that exists), which is then renamed to `name`,
// replacing what had that name (a link there is replaced, never written
// through).  The file is its owner's alone on POSIX (0600), or also its
// group's to read (0640) when the folder is set-group-ID (its new entries
// take its group: a folder a group shares by design); on Windows it takes
// the folder's inherited rules.  False, with nothing left behind,
// when any of that fails.
bool WriteNewFileInside(const char* directory, const char* folder, const char* name,
                        const void* data, std::size_t size);
// ---- profile.cpp: the profile rules on a file's
// text in memory, with no file and no system call, so that tests and a
// fuzzer can drive them.  The POSIX reader and writer are these two over
// whole files; on Windows the system's own functions read and write.
// FindProfileValue: false when the section or the key is missing (value
// then unchanged); a found value is trimmed and unquoted.
bool FindProfileValue(const std::string& text, const char* section, const char* key,
                      std::string* value);
// Sets the value of key in section, creating the section and the key when
// missing; every other line stays byte for byte.  value null removes the
// key, key null the section.  False (text unchanged) for names that no
// profile line can hold: a section with ']', a key with '=', a line end.
bool SetProfileValue(std::string* text, const char* section, const char* key, const char* value);
// ---------------------------------------------------------------- paths
// The library's own module handle, stored by the entry point.
void* LibraryModule();
int LibraryPath(char* out, int capacity);     // full path of the library file
int ExecutablePath(char* out, int capacity);  // full path of the host program
int ExecutablePathW(wchar* out, int capacity);
// SHGetFolderPathW from shfolder.dll with CSIDL_FLAG_CREATE, falling back to
// CSIDL_PERSONAL when the folder cannot be read.  False when the function is
// missing (out then holds an empty text).  out holds 260 units.
const int kCsidlCommonDocuments = 0x2E;
const int kCsidlPersonal = 0x05;
bool ShellFolder(int csidl, wchar* out);
// The root of drive C, where the debug log lives ("C:\" on Windows).
const char* DriveRoot();
// ---------------------------------------------------------------- accounts
bool LocalSystemAccountName(wchar* out, int capacity);  // S-1-5-18 looked up
bool ThreadUserName(wchar* out, int capacity);          // GetUserNameW

// ---------------------------------------------------------------- registry
// Reads 32-bit values below HKEY_LOCAL_MACHINE\key_path.  False when the key
// cannot be opened; a missing value leaves its output unchanged.  The
// library only reads the registry.
bool ReadMachineDwords(const wchar* key_path, const wchar* const* names, std::uint32_t* values,
                       int count);

// ---------------------------------------------------------------- named objects
// Opens the named event (EVENT_ALL_ACCESS) and sets it.  Returns 0, or the
// system's error code of the failed open (2: no such event).
int SignalNamedEvent(const char* name);
// A global mutex that every account may open to wait on and release, and
// nothing more; not inheritable.  Null on failure.
void* CreateGlobalMutex(const char* name);
// Closes a handle of CreateGlobalMutex (ignores null).  The object goes with
// its last handle, as on Windows: on POSIX the holder removes the name too.
void CloseGlobalMutex(void* mutex);

// ---------------------------------------------------------------- debugging
void DebuggerOutput(const char* text);                     // OutputDebugStringA
void DebuggerOutputW(const wchar* text);                   // OutputDebugStringW
void ShowErrorBox(const char* text, const char* caption);  // MessageBoxA, OK

// ---------------------------------------------------------------- window
typedef void* window_t;
typedef std::intptr_t(OS_CALLBACK* WindowProc)(window_t window, unsigned message,
                                               std::uintptr_t wparam, std::intptr_t lparam);
const unsigned kWmDestroy = 0x0002;
const unsigned kWmClose = 0x0010;
const unsigned kWmQueryEndSession = 0x0011;
const unsigned kWmPowerBroadcast = 0x0218;
// RegisterClassExA with CS_NOCLOSE and no module instance.
bool RegisterWindowClass(const char* class_name, WindowProc procedure);
void UnregisterWindowClass(const char* class_name);
// A hidden top-level window (CreateWindowExA, style 0, size 0).
window_t CreateHiddenWindow(const char* class_name, const char* title);
void DestroyHiddenWindow(window_t window);
// PeekMessage(PM_REMOVE) once, then translate and dispatch (UTF-16).  Sent
// messages are delivered during the call.  True when a message was taken.
bool PumpOneMessage();
std::intptr_t DefaultWindowProc(window_t window, unsigned message, std::uintptr_t wparam,
                                std::intptr_t lparam);
// Finds the top-level window of the class and sends it a message, waiting for
// the result (FindWindowA + SendMessageW).  On POSIX this is how power events
// reach a window.  found is false when no window has that class.
std::intptr_t SendToWindowClass(const char* class_name, unsigned message, std::uintptr_t wparam,
                                std::intptr_t lparam, bool* found);

// ---------------------------------------------------------------- descriptors
// C runtime descriptors (a reader's file mode, the daemon's log): a write and
// a close.  os/testing.h opens files and pipes as such descriptors.
int WriteDescriptor(int fd, const void* data, int size);
void CloseDescriptor(int fd);  // ignores -1

// ---------------------------------------------------------------- daemon files and sockets
// (logfile.cpp and nonblocking.cpp)
// Creates or truncates a log file for writing only, readable and writable by
// its owner alone (mode 0600; _S_IREAD | _S_IWRITE on Windows).  Returns a C
// runtime descriptor for WriteDescriptor / CloseDescriptor, or -1.
int OpenLogFile(const char* path);
// Sends and receives on the socket return at once instead of waiting
// (FIONBIO / O_NONBLOCK): a loop that serves many peers never stalls on one.
bool SetNonBlocking(socket_t s);

}  // namespace os

#endif  // OS_OS_H
