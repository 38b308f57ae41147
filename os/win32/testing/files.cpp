#include <windows.h>

#include <cstring>

#include "os/testing.h"

namespace os {

bool RemoveFile(const char* path) { return path != nullptr && ::DeleteFileA(path) != FALSE; }

bool CanonicalPath(const char* path, char* out, int capacity) {
    if (path == nullptr || out == nullptr || capacity <= 0) return false;
    char full[MAX_PATH * 4];
    const DWORD full_length = ::GetFullPathNameA(path, sizeof full, full, nullptr);
    if (full_length == 0 || full_length >= sizeof full) return false;
    // Opening the file resolves links; backup semantics let a directory open.
    HANDLE file = ::CreateFileA(full, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char final_path[MAX_PATH * 4];
    const DWORD length = ::GetFinalPathNameByHandleA(file, final_path, sizeof final_path,
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ::CloseHandle(file);
    if (length == 0 || length >= sizeof final_path) return false;
    // The final path comes as "\\?\C:\..." or "\\?\UNC\server\...": back
    // to the usual forms, in fixed buffers.
    const char* result = final_path;
    char unc[MAX_PATH * 4];
    if (std::strncmp(final_path, "\\\\?\\UNC\\", 8) == 0) {
        unc[0] = '\\';
        unc[1] = '\\';
        std::memcpy(unc + 2, final_path + 8, std::strlen(final_path + 8) + 1);
        result = unc;
    } else if (std::strncmp(final_path, "\\\\?\\", 4) == 0) {
        result = final_path + 4;
    }
    const std::size_t result_length = std::strlen(result);
    if (result_length >= static_cast<std::size_t>(capacity)) return false;
    std::memcpy(out, result, result_length + 1);
    return true;
}

bool IsRegularFile(const char* path) {
    const DWORD attributes = path != nullptr ? ::GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

}  // namespace os
