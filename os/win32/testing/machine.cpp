// Test aids that set up the machine: the root variable, symbolic links,
// registry keys and a look at the global mutexes.  Here they are the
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

bool WriteMachineDword(const wchar* key_path, const wchar* name, std::uint32_t value) {
    HKEY key = nullptr;
    if (key_path == nullptr || name == nullptr ||
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                          nullptr) != ERROR_SUCCESS)
        return false;
    const DWORD data = value;
    const LONG result = ::RegSetValueExW(key, name, 0, REG_DWORD,
                                         reinterpret_cast<const BYTE*>(&data), sizeof data);
    ::RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

bool DeleteMachineKey(const wchar* key_path) {
    if (key_path == nullptr) return false;
    const LONG result = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, key_path);
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

bool GlobalMutexExists(const char* name) {
    HANDLE mutex = ::OpenMutexA(SYNCHRONIZE, FALSE, name);
    if (mutex == nullptr)
        return ::GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to open
    ::CloseHandle(mutex);
    return true;
}

}  // namespace os
