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
