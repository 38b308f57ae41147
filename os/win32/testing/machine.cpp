// Test aids that set up the machine: the root variable, symbolic links and
// a look at the global mutexes.  Here they are the
// machine's own: tests that write the registry or make links need the rights
// for it (Wine grants them).
#include <windows.h>
#include <stdlib.h>

#include "os/testing.h"

namespace os {

bool SetTestRoot(const char* root) {
    ::_putenv_s("OVMS_ROOT", root != nullptr ? root : "");
    return false;  // drive C, the shell folders and the registry are the machine's
}

bool MakeSymbolicLink(const char* target, const char* link) {
    if (target == nullptr || link == nullptr) return false;
    // Without the developer-mode flag only administrators may make links.
    const DWORD kAllowUnprivileged = 0x2;
    const DWORD flags =
        (IsDirectory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | kAllowUnprivileged;
    return ::CreateSymbolicLinkA(link, target, flags) != 0;
}

bool GlobalMutexExists(const char* name) {
    HANDLE mutex = ::OpenMutexA(SYNCHRONIZE, FALSE, name);
    if (mutex == nullptr)
        return ::GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to open
    ::CloseHandle(mutex);
    return true;
}

}  // namespace os
