// The lock that keeps a second agent off a data directory: a byte-range
// lock (LockFileEx) on a file of the directory.  It belongs to the handle,
// so two openings in one process exclude each other too, and the system
// drops it when the holder dies, however it dies.
#include <windows.h>

#include <string>

#include "os/tools.h"
#include "os/win32/tools/internal.h"

namespace os {

int LockFileUtf8(const char* path, void** lock, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = 0;
    if (path == nullptr || lock == nullptr) {
        *error = ERROR_INVALID_PARAMETER;
        return kLockFailed;
    }
    *lock = nullptr;
    std::wstring wide;
    try {
        wide = win32::Wide(path);
    } catch (...) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return kLockFailed;
    }
    if (wide.empty()) {
        *error = ERROR_INVALID_NAME;
        return kLockFailed;
    }
    // The directory may be writable by others: a link planted at the name
    // is opened as itself, not followed, and refused below.
    HANDLE file =
        ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD cause = ::GetLastError();
        // A folder cannot be opened this way at all: say what it is, not
        // "access is denied".
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return kLockNotPlain;
        *error = static_cast<int>(cause);
        return kLockFailed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        ::CloseHandle(file);
        return kLockNotPlain;
    }
    OVERLAPPED at = OVERLAPPED();
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD cause = ::GetLastError();
        ::CloseHandle(file);
        if (cause == ERROR_LOCK_VIOLATION || cause == ERROR_IO_PENDING) return kLockHeld;
        *error = static_cast<int>(cause);
        return kLockFailed;
    }
    *lock = file;
    return kLockTaken;
}

void UnlockFileUtf8(void* lock) {
    if (lock != nullptr) ::CloseHandle(static_cast<HANDLE>(lock));  // the lock goes with it
}

}  // namespace os
