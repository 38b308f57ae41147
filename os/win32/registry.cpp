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

}  // namespace os
