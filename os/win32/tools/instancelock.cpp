// The lock that keeps a second agent off a data directory: a byte-range
// lock (LockFileEx) on a file of the directory.  It belongs to the handle,
// so two openings in one process exclude each other too, and the system
// drops it when the holder dies, however it dies.
#include <windows.h>

#include <string>

#include "os/tools.h"
#include "os/win32/tools/internal.h"

namespace os {

int LockFileUtf8(const char* path, void** lock) {
    if (path == nullptr || lock == nullptr) return kLockFailed;
    *lock = nullptr;
    const std::wstring wide = win32::Wide(path);
    if (wide.empty()) return kLockFailed;
    // The directory may be writable by others: a link planted at the name
    // is opened as itself, not followed, and refused below.
    HANDLE file =
        ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kLockFailed;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        ::CloseHandle(file);
        return kLockFailed;
    }
    OVERLAPPED at = OVERLAPPED();
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? kLockHeld : kLockFailed;
    }
    *lock = file;
    return kLockTaken;
}

void UnlockFileUtf8(void* lock) {
    if (lock != nullptr) ::CloseHandle(static_cast<HANDLE>(lock));  // the lock goes with it
}

}  // namespace os
