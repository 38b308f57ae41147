#include "log/LogLocations.h"

#include <cstdio>
#include <cstring>

namespace {

const int kPathSize = 2048;
const int kSettingSize = 2048;

void AppendWide(os::wchar* out, int capacity, const os::wchar* text) {
    int length = static_cast<int>(os::WideLength(out));
    for (int i = 0; text[i] != 0 && length + 1 < capacity; ++i) out[length++] = text[i];
    out[length] = 0;
}

}  // namespace

void LogSwitchKey(os::wchar* key, int capacity) {
    // "Common.ini" of the executable's directory, read with the UTF-16 calls.
    os::wchar settings[kPathSize + 16];
    int length = os::ExecutablePathW(settings, kPathSize);
    if (length <= 0 || length >= kPathSize) length = 0;
    settings[length] = 0;
    for (int i = length - 1; i >= 0; --i) {
        if (settings[i] == OS_SEP_CHAR) {
            settings[i] = 0;
            break;
        }
    }
    AppendWide(settings, kPathSize + 16, OS_W(OS_SEP "Common.ini"));

    os::wchar service_name[kSettingSize];
    os::wchar reg_path[kSettingSize];
    os::ReadProfileStringW(OS_W("Settings"), OS_W("ServiceName"),
                           OS_W("Ostravine Media Server Service"), service_name, kSettingSize,
                           settings);
    os::ReadProfileStringW(OS_W("Settings"), OS_W("ServiceRegPath"),
                           OS_W("Software\\Ostravine\\MediaServer2.2"), reg_path, kSettingSize,
                           settings);

    // Registry paths use the backslash on every system.
    key[0] = 0;
    AppendWide(key, capacity, reg_path);
    AppendWide(key, capacity, OS_W("\\"));
    AppendWide(key, capacity, service_name);
}

void LogFileName(char* out, int capacity) {
    char exe[kPathSize];
    int length = os::ExecutablePath(exe, kPathSize);
    if (length <= 0 || length >= kPathSize) length = 0;
    exe[length] = 0;
    const char* slash = std::strrchr(exe, OS_SEP_CHAR);
    char* base = slash != nullptr ? exe + (slash - exe) + 1 : exe;
    char* dot = std::strrchr(base, '.');
    if (dot != nullptr && dot != base) *dot = 0;
    std::snprintf(out, static_cast<std::size_t>(capacity), "%s%s(exe).log", os::DriveRoot(), base);
}
