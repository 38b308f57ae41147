// Files the reference agent serves, reads and creates: opened once and
// judged by what the descriptor names, created only where nothing stands.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "os/tools.h"

namespace os {

namespace {

// The path of what fd names now, links resolved: the kernel keeps it for
// every open descriptor.  False where /proc is not mounted.
bool DescriptorPath(int fd, std::string* out) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buffer[4096];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/')
        return false;
    out->assign(buffer, static_cast<std::size_t>(length));
    return true;
}

}  // namespace

std::FILE* OpenCheckedFileUtf8(const char* path, std::string* final_path, std::int64_t* size, int) {
    if (path == nullptr || path[0] == 0 || final_path == nullptr || size == nullptr) return nullptr;
    // O_NONBLOCK: opening a pipe does not wait for a writer, nor a device
    // for its line; neither is kept, as fstat tells next.
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    std::string resolved;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !DescriptorPath(fd, &resolved)) {
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return nullptr;
    }
    *final_path = resolved;
    *size = static_cast<std::int64_t>(info.st_size);
    return file;
}

std::FILE* CreateNewFileUtf8(const char* path) {
    if (path == nullptr || path[0] == 0) return nullptr;
    // O_EXCL fails on any name that exists, a dangling link included;
    // O_NOFOLLOW says so twice.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        ::close(fd);
        ::unlink(path);
    }
    return file;
}

}  // namespace os
