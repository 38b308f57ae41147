// Files and directories with the Win32 calls; streams and descriptors of
// the C runtime, whose text mode reads CR LF as LF.
#include <windows.h>
#include <io.h>

#include <cstring>

#include "os/os.h"

namespace os {

namespace {

const DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

DWORD Attributes(const char* path) {
    return path != nullptr ? ::GetFileAttributesA(path) : kNoAttributes;
}

}  // namespace

bool MakeDirectory(const char* path) {
    return path != nullptr && ::CreateDirectoryA(path, nullptr) != FALSE;
}

bool IsDirectory(const char* path) {
    const DWORD attributes = Attributes(path);
    return attributes != kNoAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const char* path) { return Attributes(path) != kNoAttributes; }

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
    const DWORD attributes = Attributes(path);
    return attributes != kNoAttributes &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

int ReadDescriptor(int fd, void* buffer, int size) {
    if (size < 0) return -1;
    return ::_read(fd, buffer, static_cast<unsigned>(size));
}

std::FILE* OpenFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) return nullptr;
    return std::fopen(path, mode);
}

std::size_t ReadText(std::FILE* file, void* buffer, std::size_t size) {
    if (file == nullptr || buffer == nullptr) return 0;
    return std::fread(buffer, 1, size, file);  // the stream's text mode drops the CRs
}

}  // namespace os
