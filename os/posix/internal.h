// Helpers shared by the POSIX twins of the OS layer (not part of os.h): the
// root directory that stands in for the Windows machine, whole-file I/O,
// UTF-16 copies, and what the tools' and tests' twins (tools/, testing/)
// share with the library's: the registry's key files, named semaphores.
#ifndef OS_POSIX_INTERNAL_H
#define OS_POSIX_INTERNAL_H

#include <semaphore.h>

#include <atomic>
#include <string>

#include "os/os.h"

namespace os {
namespace posix {

// The root R of the machine's folders: $OVMS_ROOT when set (tests, demos),
// else "" for the production locations.  Canonical when it exists, so that
// two spellings of one root meet.
std::string Root();
// R + under_root when R is set, else production.
std::string MachinePath(const char* under_root, const std::string& production);
// mkdir -p; true when the directory exists afterwards.
bool MakePath(const std::string& directory);

// Settings and key files are small: a file is read whole only when it is a
// regular file of at most kWholeFileBound bytes, opened without waiting (a
// FIFO or a link to a device in its place is refused at once, never read
// for ever).  False for a missing or unreadable file, and for one that is
// damaged in that way (*damaged then true, when given); out is then empty.
const std::size_t kWholeFileBound = 1024 * 1024;
bool ReadWholeFile(const std::string& path, std::string* out, bool* damaged = nullptr);
// Writes through a temporary file in the same directory and a rename, so a
// reader sees the old text or the new one, never half of it.
bool ReplaceWholeFile(const std::string& path, const std::string& bytes);

std::string ToUtf8(const wchar* text);  // "" for null
std::u16string ToUtf16(const std::string& text);
// Copies text cut to capacity - 1 units and terminates; returns the units copied.
int CopyCut(const std::u16string& text, wchar* out, int capacity);
int CopyCut(const std::string& text, char* out, int capacity);

// ---- registry.cpp: HKEY_LOCAL_MACHINE\<key_path> is a profile file whose
// section kRegistryValues holds the values.  RegistryKeyFile finds the file
// of the key (false for a path that would leave the hive); with create, its
// folders are made.
const char kRegistryValues[] = "Values";
bool RegistryKeyFile(const wchar* key_path, bool create, std::string* file);

// ---- named.cpp: named events and mutexes are named semaphores.
struct NamedObject {
    sem_t* semaphore;
    std::string name;  // the semaphore's name, SemaphoreName of the object's
    bool created;      // this handle made the semaphore: its close removes the name
};
// The semaphore name of a Windows object name, below this root's names.
std::string SemaphoreName(const char* name);
// Creates the semaphore, or opens it when it exists already (as CreateEvent
// and CreateMutex do).  Null on failure.
NamedObject* CreateNamed(const char* name, unsigned initial);
// Closes a NamedObject of CreateNamed (ignores null).
void CloseNamed(void* handle);

// ---- debug.cpp: where the debugger output's lines go instead of standard
// error while a test collects them (CollectDebuggerOutput); each line ends
// in its line end.
typedef void (*DebuggerLineSink)(const char* line);
extern std::atomic<DebuggerLineSink> g_debugger_sink;

}  // namespace posix
}  // namespace os

#endif  // OS_POSIX_INTERNAL_H
