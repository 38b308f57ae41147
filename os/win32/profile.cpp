// Private-profile (ini) files through the system's own functions.
#include <windows.h>

#include <string>
#include <vector>

#include "os/os.h"

// <windows.h> maps this name to WriteProfileStringA (the win.ini call).
#undef WriteProfileString

namespace os {

#include "os/profile_rules.inc"

int ReadProfileString(const char* section, const char* key, const char* fallback, char* out,
                      int capacity, const char* file) {
    if (out == nullptr || capacity <= 0) return 0;
    return static_cast<int>(::GetPrivateProfileStringA(section, key, fallback, out,
                                                       static_cast<DWORD>(capacity), file));
}

bool WriteProfileString(const char* section, const char* key, const char* value, const char* file) {
    return ::WritePrivateProfileStringA(section, key, value, file) != FALSE;
}

int ReadProfileStringW(const wchar* section, const wchar* key, const wchar* fallback, wchar* out,
                       int capacity, const wchar* file) {
    if (out == nullptr || capacity <= 0) return 0;
    return static_cast<int>(::GetPrivateProfileStringW(section, key, fallback, out,
                                                       static_cast<DWORD>(capacity), file));
}

}  // namespace os
