// UTF-8 paths for programs on the library (the reference agent): on POSIX a
// path is bytes already, so these are the plain calls.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "os/no_throw.h"
#include "os/tools.h"

namespace os {

// Entries that vanish or cannot be examined are skipped, so true does not promise a complete
// listing. The name passed to visit lives in the readdir entry and is good only during that call.
bool ListDirectoryUtf8(const char* path, DirectoryVisitor visit, void* context) {
    if (path == nullptr || visit == nullptr) return false;
    DIR* directory = ::opendir(path);
    if (directory == nullptr) return false;
    std::string base = path;
    // "logs" becomes "logs/", while "/" stays as it is.
    if (!base.empty() && base[base.size() - 1] != '/') base += '/';
    while (const dirent* entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const std::string full = base + entry->d_name;
        struct stat info;
        if (::lstat(full.c_str(), &info) != 0) continue;
        const bool is_link = S_ISLNK(info.st_mode);
        // The second stat overwrites info, so kind and size below are those of the link's target;
        // is_link must be taken before it.
        if (is_link && ::stat(full.c_str(), &info) != 0) continue;  // leads nowhere
        const bool is_directory = S_ISDIR(info.st_mode);
        if (!is_directory && !S_ISREG(info.st_mode)) continue;
        visit(context, entry->d_name, is_directory, is_link,
              is_directory ? 0 : static_cast<std::int64_t>(info.st_size));
    }
    ::closedir(directory);
    return true;
}

// Resolves links through the file system, so the path must exist; AbsolutePathUtf8 needs no such
// thing.
bool CanonicalPathUtf8(const char* path, std::string* out) {
    if (path == nullptr || out == nullptr || path[0] == 0) return false;
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) return false;
    // The string copy can throw, and the buffer that realpath allocated must still reach free.
    const bool copied = detail::NoThrow(false, [&] {
        *out = resolved;
        return true;
    });
    ::free(resolved);
    return copied;
}

// Works on the text alone: ".." drops the name before it even where that name is a link. From
// /srv/app, "../x/./y" is joined to "/srv/app/../x/./y" and gives "/srv/x/y".
bool AbsolutePathUtf8(const char* path, std::string* out) {
    return detail::NoThrow(false, [&] {
        if (path == nullptr || out == nullptr || path[0] == 0) return false;
        std::string joined;
        if (path[0] != '/') {
            char* current = ::getcwd(nullptr, 0);
            if (current == nullptr) return false;
            const bool copied = detail::NoThrow(false, [&] {
                joined = current;
                return true;
            });
            ::free(current);
            if (!copied) return false;
            joined += '/';
        }
        joined += path;
        std::string result;
        std::size_t at = 0;
        while (at < joined.size()) {
            std::size_t end = joined.find('/', at);
            if (end == std::string::npos) end = joined.size();
            const std::string name = joined.substr(at, end - at);
            at = end + 1;
            // Empty names come from the leading slash and from doubled or trailing ones.
            if (name.empty() || name == ".") continue;
            if (name == "..") {
                // Each name in result has its slash in front, so cutting at the last slash removes
                // exactly one name. At the root nothing is left to cut, and "/.." gives "/".
                result.erase(result.empty() ? 0 : result.rfind('/'));
                continue;
            }
            result += '/' + name;
        }
        *out = result.empty() ? "/" : result;
        return true;
    });
}

bool IsAbsolutePathUtf8(const char* path) { return path != nullptr && path[0] == '/'; }

// kPathMissing with error 0 means that something exists there but is neither a directory nor a
// regular file, such as a socket. Links are followed, so a dangling one counts as missing, with
// ENOENT.
int PathKindUtf8(const char* path, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = 0;
    struct stat info;
    if (path == nullptr) {
        *error = EINVAL;
        return kPathMissing;
    }
    if (::stat(path, &info) != 0) {
        *error = errno;
        return kPathMissing;
    }
    if (S_ISDIR(info.st_mode)) return kPathDirectory;
    return S_ISREG(info.st_mode) ? kPathFile : kPathMissing;
}

int PathKindUtf8(const char* path) { return PathKindUtf8(path, nullptr); }

// An empty file gives 0; -1 stands for a directory, a missing path or a null one.
std::int64_t FileSizeUtf8(const char* path) {
    struct stat info;
    if (path == nullptr || ::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

std::FILE* OpenFileUtf8(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) return nullptr;
    return std::fopen(path, mode);
}

std::FILE* OpenFileUtf8(const char* path, const char* mode, int* error) {
    // Null arguments return before fopen can set errno; clearing it keeps an older error from
    // being reported, and EINVAL is given instead.
    errno = 0;
    std::FILE* file = OpenFileUtf8(path, mode);
    if (error != nullptr) *error = file != nullptr ? 0 : errno != 0 ? errno : EINVAL;
    return file;
}

bool SeekFile64(std::FILE* file, std::int64_t offset) {
    return file != nullptr && offset >= 0 &&
           ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// An existing target is replaced in one step, but rename fails across file systems.
bool ReplaceFileUtf8(const char* from, const char* to) {
    return from != nullptr && to != nullptr && std::rename(from, to) == 0;
}

// The umask narrows the mode; an existing directory or a missing parent is a failure.
bool MakeDirectoryUtf8(const char* path) { return path != nullptr && ::mkdir(path, 0777) == 0; }

bool RemoveFileUtf8(const char* path) { return path != nullptr && ::unlink(path) == 0; }

bool RemoveDirectoryUtf8(const char* path) { return path != nullptr && ::rmdir(path) == 0; }

bool FileIdentityUtf8(const char* path, FileIdentity* out) {
    struct stat info;
    // lstat identifies a link itself, not its target, so a link and its file compare as different.
    if (path == nullptr || out == nullptr || ::lstat(path, &info) != 0) return false;
    out->volume = static_cast<std::uint64_t>(info.st_dev);
    out->file = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

bool FileNamesIgnoreCase() { return false; }

}  // namespace os
