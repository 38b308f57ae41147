/*
 * Path helpers for the tests over unlink, realpath and stat; a null path or a failed call gives
 * false.
 */
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "os/testing.h"

namespace os {

bool RemoveFile(const char* path) {
    // DeleteFile removes files only, and so does unlink.
    return path != nullptr && ::unlink(path) == 0;
}

bool CanonicalPath(const char* path, char* out, int capacity) {
    if (path == nullptr || out == nullptr || capacity <= 0) return false;
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) return false;
    const std::size_t length = std::strlen(resolved);
    // The terminator needs a byte too: 9 characters fit a capacity of 10 but not 9, and then out
    // is left untouched.
    const bool fits = length < static_cast<std::size_t>(capacity);
    if (fits) std::memcpy(out, resolved, length + 1);
    ::free(resolved);
    return fits;
}

bool IsRegularFile(const char* path) {
    struct stat info;
    return path != nullptr && ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace os
