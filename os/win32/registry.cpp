// The registry switches below HKEY_LOCAL_MACHINE, read as 32-bit values.
#include <windows.h>

#include "os/os.h"

namespace os {

bool ReadMachineDwords(const wchar* key_path, const wchar* const* names, std::uint32_t* values,
                       int count) {
    HKEY key = nullptr;
    if (key_path == nullptr ||
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    for (int i = 0; i < count && names != nullptr && values != nullptr; ++i) {
        // A value of any type counts when it has exactly four bytes.
        DWORD value = 0;
        DWORD size = sizeof value;
        if (::RegQueryValueExW(key, names[i], nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                               &size) == ERROR_SUCCESS &&
            size == sizeof value)
            values[i] = value;
    }
    ::RegCloseKey(key);
    return true;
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

}  // namespace os
