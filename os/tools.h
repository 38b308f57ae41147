// The OS layer's extras for the programs built on the library (tools/: the
// reference agent and the command-line host).  The library itself calls none
// of these, and they are not part of it: os/win32/tools/ and os/posix/tools/
// hold their twins, built into the ovms_os_tools library.
#ifndef OS_TOOLS_H
#define OS_TOOLS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "os/os.h"

namespace os {

// ---------------------------------------------------------------- dynamic libraries
// (dynlib.cpp)  LoadLibraryA / dlopen(RTLD_NOW | RTLD_LOCAL).  Null on
// failure, and LastLoadError then tells why.
void* LoadSharedLibrary(const char* path);
void* FindSymbol(void* library, const char* name);  // GetProcAddress / dlsym
void FreeSharedLibrary(void* library);              // ignores null
std::string LastLoadError();

// ---------------------------------------------------------------- UTF-8 paths
// (utf8files.cpp)  Paths in UTF-8 on every system, the protocol's encoding:
// the wide calls on Windows, the plain ones elsewhere.  Sizes and offsets are
// 64-bit, so media files over 2 GiB work in the 32-bit build.
// Calls visit once per entry of the directory, "." and ".." left out; false
// when the directory cannot be opened.
typedef void (*DirectoryVisitor)(void* context, const char* name, bool is_directory,
                                 std::int64_t size);
bool ListDirectoryUtf8(const char* path, DirectoryVisitor visit, void* context);
// The absolute path with "." / ".." and links resolved; false when the path
// names nothing that exists.
bool CanonicalPathUtf8(const char* path, std::string* out);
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

// ---------------------------------------------------------------- the service's named event
// (service.cpp)  The side of the named restart event that the service owns:
// it creates the event, waits on it and closes it; the library only sets it
// (SignalNamedEvent).  Create opens the event when it exists already.
void* CreateNamedEvent(const char* name);
bool WaitNamedEvent(void* event, int milliseconds);  // true when set; -1 waits forever
void CloseNamedEvent(void* event);                   // ignores null

}  // namespace os

#endif  // OS_TOOLS_H
