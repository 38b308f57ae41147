// Files the reference agent serves, reads and creates: opened once and
// judged by what the handle names, created only where nothing stands.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "os/tools.h"
#include "os/win32/tools/internal.h"

namespace os {

namespace {

// The handle becomes a C runtime stream that owns it; null (and the handle
// closed) when that fails.
std::FILE* StreamOf(HANDLE handle, int flags, const char* mode) {
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), flags);
    if (fd < 0) {
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, mode);
    if (file == nullptr) ::_close(fd);
    return file;
}

// Wine answers a handle's final path from the name it was opened by, looked
// up anew, not from what the handle reached: a link swapped in for the open
// and out again before the question names a shared file while the handle
// holds the outside one.  So the final path is opened again and must reach
// the very file of the handle (volume and file index), and the final path
// is asked again after that, three rounds: a swapper must put its link in
// and out again for every round.  On Windows itself the final path is the
// handle's own and these agree at once.
bool FinalPathReachesTheHandle(HANDLE handle, const std::string& resolved,
                               const BY_HANDLE_FILE_INFORMATION& opened) {
    const std::wstring wide = win32::Wide(resolved.c_str());
    const int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        HANDLE again = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (again == INVALID_HANDLE_VALUE) return false;
        BY_HANDLE_FILE_INFORMATION info;
        const bool same = ::GetFileInformationByHandle(again, &info) &&
                          info.dwVolumeSerialNumber == opened.dwVolumeSerialNumber &&
                          info.nFileIndexHigh == opened.nFileIndexHigh &&
                          info.nFileIndexLow == opened.nFileIndexLow;
        ::CloseHandle(again);
        std::string now;
        if (!same || !win32::FinalPath(handle, &now) || now != resolved) return false;
    }
    return true;
}

}  // namespace

std::FILE* OpenCheckedFileUtf8(const char* path, std::string* final_path, std::int64_t* size,
                               int use) {
    if (path == nullptr || final_path == nullptr || size == nullptr) return nullptr;
    const std::wstring wide = win32::Wide(path);
    if (wide.empty()) return nullptr;
    // Sharing delete too: a file being served may be renamed or removed,
    // which leaves this handle on the file it opened.
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    std::string resolved;
    // FILE_TYPE_DISK leaves out devices (NUL, CON, COM1) and pipes.
    if (::GetFileType(handle) != FILE_TYPE_DISK ||
        ::GetFileInformationByHandle(handle, &info) == FALSE ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
        !win32::FinalPath(handle, &resolved) ||
        (use != kCheckedToProbe && !FinalPathReachesTheHandle(handle, resolved, info))) {
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = StreamOf(handle, _O_RDONLY | _O_BINARY, "rb");
    if (file == nullptr) return nullptr;
    *final_path = resolved;
    *size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                      info.nFileSizeLow);
    return file;
}

std::FILE* CreateNewFileUtf8(const char* path) {
    const std::wstring wide = win32::Wide(path);
    if (wide.empty()) return nullptr;
    // CREATE_NEW fails on any name that exists, a link included; opening
    // the reparse point itself keeps a link from being followed.
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    std::FILE* file = StreamOf(handle, _O_WRONLY | _O_BINARY, "wb");
    if (file == nullptr) ::DeleteFileW(wide.c_str());
    return file;
}

}  // namespace os
