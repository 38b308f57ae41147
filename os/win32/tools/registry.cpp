// Registry switches written below HKEY_LOCAL_MACHINE: ovms --verbose sets
// the debug log's switch for one run, and tests set up the keys they need.
// Writing there needs an administrator (Wine grants it).
#include <windows.h>

#include "os/tools.h"

namespace os {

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

}  // namespace os
