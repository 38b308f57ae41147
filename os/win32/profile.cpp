// Private-profile (ini) files through the system's own functions.
#include <windows.h>

#include <string>
#include <vector>

#include "os/os.h"

// <windows.h> maps this name to WriteProfileStringA (the win.ini call).
#undef WriteProfileString

namespace os {

#include "os/profile_rules.inc"

namespace {

// Settings files are small: one is handed to the system's functions only
// when it is missing or a file on a disk of at most kProfileBound bytes.
// The attributes are asked for by name, which opens nothing: a FIFO or a
// link to a device in the file's place (under Wine) is refused without
// being opened, where opening it would wait for ever.  A damaged file
// reads as missing (the default) and is not written.
const ULONGLONG kProfileBound = 1024 * 1024;

template <typename Attributes>
bool Usable(BOOL found, const Attributes& data) {
    if (!found) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    const ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
           size <= kProfileBound;
}

bool UsableFile(const char* file) {
    if (file == nullptr) return true;  // the system's own rule for no file
    WIN32_FILE_ATTRIBUTE_DATA data;
    return Usable(::GetFileAttributesExA(file, GetFileExInfoStandard, &data), data);
}

bool UsableFile(const wchar* file) {
    if (file == nullptr) return true;
    WIN32_FILE_ATTRIBUTE_DATA data;
    return Usable(::GetFileAttributesExW(file, GetFileExInfoStandard, &data), data);
}

// The default as GetPrivateProfileString gives it for a missing key:
// trailing blanks dropped, cut to the buffer.
template <typename Char>
int Fallback(const Char* fallback, Char* out, int capacity) {
    int length = 0;
    if (fallback != nullptr)
        while (fallback[length] != 0) ++length;
    while (length > 0 && (fallback[length - 1] == ' ' || fallback[length - 1] == '\t')) --length;
    if (length > capacity - 1) length = capacity - 1;
    for (int i = 0; i < length; ++i) out[i] = fallback[i];
    out[length] = 0;
    return length;
}

}  // namespace

int ReadProfileString(const char* section, const char* key, const char* fallback, char* out,
                      int capacity, const char* file) {
    if (out == nullptr || capacity <= 0) return 0;
    if (!UsableFile(file)) return Fallback(fallback, out, capacity);
    return static_cast<int>(::GetPrivateProfileStringA(section, key, fallback, out,
                                                       static_cast<DWORD>(capacity), file));
}

bool WriteProfileString(const char* section, const char* key, const char* value, const char* file) {
    if (!UsableFile(file)) return false;
    return ::WritePrivateProfileStringA(section, key, value, file) != FALSE;
}

int ReadProfileStringW(const wchar* section, const wchar* key, const wchar* fallback, wchar* out,
                       int capacity, const wchar* file) {
    if (out == nullptr || capacity <= 0) return 0;
    if (!UsableFile(file)) return Fallback(fallback, out, capacity);
    return static_cast<int>(::GetPrivateProfileStringW(section, key, fallback, out,
                                                       static_cast<DWORD>(capacity), file));
}

}  // namespace os
