#include "supervision/CommonSettings.h"

#include <cstdio>
#include <cstring>

#include "os/os.h"

const char kSettingsSection[] = "Settings";
const char kServiceNameKey[] = "ServiceName";
const char kDefaultServiceName[] = "Ostravine Media Server Service";
const char kTimeOutRestartKey[] = "TimeOutRestart";
const char kDefaultTimeOutRestart[] = "Yes";
const char kRestartEventPrefix[] = "Global\\EventTimeOut ";

int CutBeforeLastSeparator(char* path) {
    char* last = std::strrchr(path, OS_SEP_CHAR);
    if (last != nullptr) *last = 0;
    return static_cast<int>(std::strlen(path));
}

void LibraryDirectory(char* out) {
    out[0] = 0;
    const int length = os::LibraryPath(out, kLibraryPathSize);
    if (length <= 0 || length >= kLibraryPathSize) {
        out[0] = 0;
        return;
    }
    out[length] = 0;
    CutBeforeLastSeparator(out);
}

void CommonSettingsPath(char* out) {
    LibraryDirectory(out);
    const std::size_t used = std::strlen(out);  // below kLibraryPathSize
    std::snprintf(out + used, kCommonSettingsPathSize - used, "%s", OS_SEP "Common.ini");
}

void ReadServiceName(char* out, int capacity) {
    char path[kCommonSettingsPathSize];
    CommonSettingsPath(path);
    os::ReadProfileString(kSettingsSection, kServiceNameKey, kDefaultServiceName, out, capacity,
                          path);
}
