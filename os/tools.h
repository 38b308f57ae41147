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
int PathKindUtf8(const char* path);           // kPathMissing ...
std::int64_t FileSizeUtf8(const char* path);  // -1 unless a regular file
std::FILE* OpenFileUtf8(const char* path, const char* mode);
bool SeekFile64(std::FILE* file, std::int64_t offset);  // from the start
// Renames over an existing file in one step (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING / rename), for temp-and-rename writes.
bool ReplaceFileUtf8(const char* from, const char* to);
bool MakeDirectoryUtf8(const char* path);  // one level
bool RemoveFileUtf8(const char* path);
bool RemoveDirectoryUtf8(const char* path);  // an empty one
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
// change what is read.
std::FILE* OpenCheckedFileUtf8(const char* path, std::string* final_path, std::int64_t* size);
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

// ---------------------------------------------------------------- instance lock
// (instancelock.cpp)  Creates the file when missing and takes an exclusive
// lock on it that lasts until UnlockFileUtf8 or the end of the process.  A
// link or anything but a regular file at the path is refused (kLockFailed).
const int kLockTaken = 0;
const int kLockHeld = 1;    // another opening of the file holds the lock
const int kLockFailed = 2;  // the file cannot be created or opened as a plain file
int LockFileUtf8(const char* path, void** lock);
void UnlockFileUtf8(void* lock);  // ignores null

// ---------------------------------------------------------------- the service's named event
// (service.cpp)  The side of the named restart event that the service owns:
// it creates the event, waits on it and closes it; the library only sets it
// (SignalNamedEvent).  Create opens the event when it exists already.
void* CreateNamedEvent(const char* name);
bool WaitNamedEvent(void* event, int milliseconds);  // true when set; -1 waits forever
void CloseNamedEvent(void* event);                   // ignores null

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
