// Test aids of the OS layer, for the tests, fuzzers and benchmarks only:
// they set up the machine as a test needs it (the root of its folders,
// registry keys, links) and make descriptors that need no network.  The
// library calls none of them and is never linked with them: os/win32/testing/
// and os/posix/testing/ hold their twins, built into the ovms_test_aids
// library.
#ifndef OS_TESTING_H
#define OS_TESTING_H

#include <cstddef>
#include <cstdint>

#include "os/os.h"
#include "os/tools.h"

// The calling convention of C++ member functions, for a test that takes a
// virtual function from its table slot as a host written in another language
// does: __thiscall on 32-bit Windows.
#if defined(_WIN32) && !defined(_WIN64)
#define OS_THISCALL __thiscall
#else
#define OS_THISCALL
#endif

namespace os {

// ---------------------------------------------------------------- files (files.cpp)
bool RemoveFile(const char* path);  // a file, not a directory
// Resolves ".." and links (GetFullPathName + final-path / realpath).  False
// when the path does not name an existing file.
bool CanonicalPath(const char* path, char* out, int capacity);
bool IsRegularFile(const char* path);

// ---------------------------------------------------------------- the machine
// (machine.cpp)
// Sets OVMS_ROOT for the rest of the process (null: unset) and tells whether
// this system's folders follow it: true on POSIX, where drive C, the shell
// folders, the registry and the names of named objects lie below that root;
// false on Windows, where they are the machine's own.
bool SetTestRoot(const char* root);
// Sets a folder's mode bits (chmod); false on Windows, whose folders have
// none.
bool SetFolderMode(const char* path, int mode);
// Takes from every account, the owner's included, the rights to list a
// folder and reach into it (POSIX: mode 0; Windows: an empty DACL, not
// inherited; under Wine, whose rights follow the Unix mode bits, mode 0
// by the Unix chmod), or gives them back (0755; a DACL that lets everyone
// do anything).  False when the folder's rights cannot be set.
bool SetFolderClosed(const char* path, bool closed);
// A symbolic link at link to target (symlink / CreateSymbolicLinkA).
bool MakeSymbolicLink(const char* target, const char* link);
// A symbolic link that this system's own calls follow, to an existing
// target; false when none can be made.  Under Wine, whose CreateSymbolicLink
// reports success and makes nothing, it is made by the Unix ln.  Wine's own
// calls follow such a link even to delete it, so it must be removed with
// RemoveSymbolicLink and nothing else.
bool MakeFollowedLink(const char* target, const char* link);
// Things that are no regular file, put where a file is expected (a
// FIFO, a link to the endless device /dev/zero); the Unix ones under Wine.
// They are removed with RemoveSymbolicLink.  False where the system has
// none (Windows itself).
bool MakeFifo(const char* path);
// A second name for an existing file (link / CreateHardLinkA).
bool MakeHardLink(const char* target, const char* link);
bool MakeLinkToEndlessDevice(const char* link);
// Swaps the file at `path` for a symbolic link to `target` and back, over
// and over, from the system's own side until StopLinkSwapper: a thread on
// POSIX; under Wine one Unix program (perl), since Wine's own calls make no
// link and every Unix program it starts costs a fork.  While the link is in
// place the real file waits at path + "-away"; when something deleted it,
// it is made anew holding `text`.  Null when no swapper can run here.  It
// makes its first swap only after BeginLinkSwaps: what the test sets up in
// between (a registration, say) does not run beside it.
void* StartLinkSwapper(const char* path, const char* target, const char* text);
void BeginLinkSwaps(void* swapper);
// Stops the swapper and returns the swaps it made (-1 when it did not say).
int StopLinkSwapper(void* swapper);
// True when users other than the file's owner may read it (POSIX mode
// bits; false on Windows, where a file takes its folder's rules).
bool OthersMayRead(const char* path);
// A file's permission bits (mode & 07777); -1 when there are none (Windows)
// or the file cannot be looked at.
int FileModeBits(const char* path);
// Removes the link itself, to a file or to a folder (unlink /
// RemoveDirectoryA or DeleteFileA; under Wine the Unix rm); false when
// there is none.
bool RemoveSymbolicLink(const char* link);
// Removes a folder and everything in it.  Links in it are removed, never
// followed (nftw without following them / reparse points as entries of
// their own; under Wine the Unix rm -rf).  True when nothing is left at path.
bool RemoveTree(const char* path);
// A named pipe "\\.\pipe\<name>" that tells whether anything opened it:
// the witness that a path was never opened.  Null on POSIX, which has no
// device paths.
void* ListenNamedPipe(const char* name);
bool NamedPipeWasOpened(void* pipe);
void CloseNamedPipe(void* pipe);  // ignores null
// Registry keys are set up with WriteMachineDword and DeleteMachineKey of
// os/tools.h, which ovms uses too.
// Whether a global mutex of that name exists (one of CreateGlobalMutex).
bool GlobalMutexExists(const char* name);
// The lines the library's debugger output writes to standard error on POSIX
// go to sink instead, each with its line end, from whatever thread wrote
// them (null: to standard error again); false where nobody sees the
// debugger output unless a debugger is attached (Windows), which stays as
// it is.
bool CollectDebuggerOutput(void (*sink)(const char* line));

// FindZeroByte's scan for a processor without SSE2 (Windows, eight bytes
// at a time), which the tests reach on any processor; elsewhere FindZeroByte
// itself.
const char* FindZeroByteInWords(const char* text, std::size_t length);
// ---------------------------------------------------------------- descriptors
// (descriptors.cpp)
// C runtime descriptors for a reader's file mode: a file opened for binary
// reading and a pipe (fds[0] reads, fds[1] writes; binary).  -1 or false on
// failure; os::WriteDescriptor and os::CloseDescriptor write and close them.
int OpenDescriptor(const char* path);
bool MakePipe(int fds[2]);
// Two connected stream sockets that need no network (an AF_UNIX socket pair;
// a loopback TCP pair on Windows).  Both kNoSocket on failure.
bool MakeSocketPair(socket_t pair[2]);
// The receive buffer the system granted a socket (SO_RCVBUF as read back:
// Linux reports twice what it keeps for datagrams' bookkeeping); -1 on failure.
int ReceiveBufferSize(socket_t s);
// A pipe whose reads return one write each, never more (a SOCK_SEQPACKET
// pair), so a reader in file mode sees its input cut where the writer chose.
// fds[0] reads, fds[1] writes.  False where the system has no such pipe
// (Windows: its anonymous pipes are byte streams).
bool MakePacketPipe(int fds[2]);
// Raises the process's descriptor limit to its hard limit and opens count
// descriptors, so that the sockets opened next get high numbers (above the
// 1024 of an fd_set).  Returns how many it opened: 0 on Windows, where socket
// handles are no small integers.  CloseDescriptors closes them all again.
int OpenManyDescriptors(int count);
void CloseDescriptors();

// ---------------------------------------------------------------- sockets of another account
// (peers.cpp)  An IPv4 stream socket that the system counts as the account
// `user`'s, for connections whose peer is someone else: POSIX makes it in a
// thread of its own whose file-system user and group are that account's
// (the superuser only).  kNoSocket where none can be made (not the
// superuser, no such account, Windows); why then tells the reason.
socket_t TcpSocketOfAccount(const char* user, const char** why);
// The number of the account `user` (its uid); false on Windows.
bool AccountNumber(const char* user, std::uint64_t* number);
// Whether every account may reach a folder: each folder on its path lets
// others search it (POSIX; false on Windows).
bool EveryoneMayReach(const char* path);
// Whether this process runs as the superuser (uid 0; false on Windows).
bool IsSuperuser();
// A dual-stack IPv6 socket (IPV6_V6ONLY off) connected to 127.0.0.1:port
// by its IPv4-mapped address, ::ffff:127.0.0.1.  kNoSocket where the system
// makes none; why then tells the reason.
socket_t DualStackConnection(std::uint16_t port, const char** why);

// ---------------------------------------------------------------- stacks and ports
// (stacks.cpp)
// The stack reserved for the calling thread, in bytes.
std::size_t CurrentThreadStackSize();
// SO_REUSEADDR, as a program that wants a port in use sets it.
bool AllowAddressReuse(socket_t s);

// ---------------------------------------------------------------- processes
// (process.cpp)
// Runs a program with its arguments (the first is the program's path) and
// waits for it at most `milliseconds`.  kProcessExited with the exit code;
// kProcessCrashed when a signal ended it (POSIX; on Windows a crash is an
// exit code such as 0xC0000005); kProcessHung when it ran past the time and
// was killed; kProcessNotStarted.
const int kProcessExited = 0;
const int kProcessCrashed = 1;
const int kProcessHung = 2;
const int kProcessNotStarted = 3;
int RunProcess(const char* const* arguments, int milliseconds, std::uint32_t* exit_code);
// Ends this process at once with the code, as ExitProcess does: the program's
// own exit handlers do not run (POSIX: _exit).
void EndProcess(std::uint32_t code);
// Stops every thread of the process of that id, as a hung program stands
// (SIGSTOP / SuspendThread of each thread); false when it cannot.
bool FreezeProcess(std::uint32_t pid);
// The memory of this process that is resident now, in bytes (the resident
// set of /proc/self/statm; the working set on Windows); 0 when unknown.
std::size_t ResidentBytes();

}  // namespace os

#endif  // OS_TESTING_H
