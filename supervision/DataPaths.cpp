#include "supervision/DataPaths.h"

#include <cstdio>
#include <cstring>

#include "os/os.h"
#include "supervision/CommonSettings.h"
#include "supervision/RSHash.h"

const char kGeneralInfoFile[] = "GeneralInfo.ini";
const char kRunBySystemKey[] = "RunBySystem";

namespace {

const int kAccountNameSize = 1024;  // wide characters, and UTF-8 bytes
const int kRunBySystemSize = 10;

// The account whose directory is meant: LocalSystem when the service runs as
// the system account, else the user of the calling thread.  UTF-8 into
// kAccountNameSize bytes.
bool AccountNameUtf8(bool run_by_system, char* out) {
    os::wchar name[kAccountNameSize];
    name[0] = 0;
    const bool found = run_by_system ? os::LocalSystemAccountName(name, kAccountNameSize)
                                     : os::ThreadUserName(name, kAccountNameSize);
    if (!found) return false;
    name[kAccountNameSize - 1] = 0;
    return os::Utf16ToUtf8(name, -1, out, kAccountNameSize) > 0;
}

}  // namespace

void GetSpecialFolder(int csidl, char* out) {
    out[0] = 0;
    os::wchar folder[kSpecialFolderSize];
    folder[0] = 0;
    if (os::ShellFolder(csidl, folder)) {
        folder[kSpecialFolderSize - 1] = 0;
        // The conversion fails as a whole when it does not fit: "" then.
        if (os::Utf16ToAnsi(folder, -1, out, kSpecialFolderSize) <= 0) out[0] = 0;
    }
    CreatePath(out);
}

void CreatePath(const char* path) {
    if (path == nullptr || path[0] == 0) return;
    char prefix[kCreatePathSize];
    int i = 0;
    for (; path[i] != 0 && i < kCreatePathSize; ++i) {
        const char c = path[i];
        if ((c == '\\' || c == '/') && i > 0 && path[i - 1] != ':') {
            std::memcpy(prefix, path, static_cast<std::size_t>(i));
            prefix[i] = 0;
            os::MakeDirectory(prefix);
        }
    }
    // The whole path only when it fits: a cut one would be another directory.
    if (path[i] == 0 && i < kCreatePathSize) os::MakeDirectory(path);
}

bool ComputeDataDirectory(char* out, int capacity) {
    if (out == nullptr || capacity <= 0) return false;
    out[0] = 0;

    char folder[kSpecialFolderSize];
    GetSpecialFolder(os::kCsidlCommonDocuments, folder);
    if (folder[0] == 0) return false;

    char service_name[kServiceNameSize];
    ReadServiceName(service_name, kServiceNameSize);

    // The service's own directory holds "GeneralInfo.ini".
    static const char kServiceFormat[] =
        "%s" OS_SEP "Ostravine" OS_SEP "HearthSuite" OS_SEP "%s" OS_SEP "%s";
    char info_path[kSpecialFolderSize + kServiceNameSize + 64];
    const int info_length = std::snprintf(info_path, sizeof info_path, kServiceFormat, folder,
                                          service_name, kGeneralInfoFile);
    if (info_length < 0 || info_length >= static_cast<int>(sizeof info_path)) return false;
    char run_by_system[kRunBySystemSize];
    os::ReadProfileString(kSettingsSection, kRunBySystemKey, "Yes", run_by_system, kRunBySystemSize,
                          info_path);
    // Exactly "Yes": unlike "TimeOutRestart", letter case counts here.
    const bool system_account = std::strcmp(run_by_system, "Yes") == 0;

    char account[kAccountNameSize];
    if (!AccountNameUtf8(system_account, account)) return false;
    char hash[16];
    std::snprintf(hash, sizeof hash, "%d", RSHash(account, static_cast<int>(std::strlen(account))));

    static const char kDirectoryFormat[] =
        "%s" OS_SEP "Ostravine" OS_SEP "HearthSuite" OS_SEP "%s" OS_SEP "%s" OS_SEP;
    const int limit = capacity < kDataDirectorySize ? capacity : kDataDirectorySize;
    const int length = std::snprintf(out, static_cast<std::size_t>(limit), kDirectoryFormat, folder,
                                     service_name, hash);
    if (length < 0 || length >= limit) {
        out[0] = 0;  // a cut directory would be a different one
        return false;
    }
    return true;
}
