// A file that outside input names, opened inside a directory with a
// descriptor for each folder on the way: openat with O_NOFOLLOW component by
// component, so that a folder swapped for a link at any moment is refused
// instead of followed, and the delete goes through the folder's descriptor.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "os/os.h"

namespace os {

namespace {

const std::size_t kPathSize = 4096;

struct InsideFile {
    int folder;  // the folder that holds the file
    int file;
    char name[NAME_MAX + 1];
    dev_t device;
    ino_t inode;
};

// An absolute path as text with "." and ".." resolved and repeated
// separators dropped: "/a/./b//../c" is "/a/c".  Links are not looked at.
// False for a relative path or one that does not fit.
bool Normalise(const char* path, char* out, std::size_t size) {
    if (path == nullptr || path[0] != '/' || size < 2) return false;
    std::size_t length = 0;
    const char* p = path;
    while (*p) {
        while (*p == '/') ++p;
        const char* start = p;
        while (*p && *p != '/') ++p;
        const std::size_t part = static_cast<std::size_t>(p - start);
        if (part == 0 || (part == 1 && start[0] == '.')) continue;
        if (part == 2 && start[0] == '.' && start[1] == '.') {
            while (length > 0 && out[length - 1] != '/') --length;
            if (length > 0) --length;  // and the separator before the name
            continue;
        }
        if (length + 1 + part + 1 > size) return false;
        out[length] = '/';
        std::memcpy(out + length + 1, start, part);
        length += 1 + part;
    }
    if (length == 0) out[length++] = '/';
    out[length] = 0;
    return true;
}

void CloseIfOpen(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace

inside_file_t OpenFileInside(const char* directory, const char* path) {
    char folder_path[kPathSize];
    char file_path[kPathSize];
    if (!Normalise(directory, folder_path, sizeof folder_path)) return nullptr;
    if (!Normalise(path, file_path, sizeof file_path)) return nullptr;
    std::size_t folder_length = std::strlen(folder_path);
    if (folder_length == 1) folder_length = 0;  // the root itself: "/" + rest
    // Inside by the letters: the folder's path, a separator and more.
    if (std::strncmp(file_path, folder_path, folder_length) != 0 ||
        file_path[folder_length] != '/' || file_path[folder_length + 1] == 0)
        return nullptr;

    int folder = ::open(folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return nullptr;
    char* part = file_path + folder_length + 1;
    for (char* slash = std::strchr(part, '/'); slash != nullptr; slash = std::strchr(part, '/')) {
        *slash = 0;
        const int next = ::openat(folder, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        if (next < 0) return nullptr;
        folder = next;
        part = slash + 1;
    }
    // O_NONBLOCK: opening a FIFO put in the file's place would wait for a
    // writer; it opens at once and is refused below as no regular file.
    const int file =
        ::openat(folder, part, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info;
    const std::size_t name_length = std::strlen(part);
    if (file < 0 || ::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        name_length >= sizeof(InsideFile::name)) {
        CloseIfOpen(file);
        ::close(folder);
        return nullptr;
    }
    InsideFile* inside = new (std::nothrow) InsideFile;
    if (inside == nullptr) {
        ::close(file);
        ::close(folder);
        return nullptr;
    }
    inside->folder = folder;
    inside->file = file;
    std::memcpy(inside->name, part, name_length + 1);
    inside->device = info.st_dev;
    inside->inode = info.st_ino;
    return inside;
}

std::size_t ReadInsideText(inside_file_t file, void* buffer, std::size_t size) {
    InsideFile* inside = static_cast<InsideFile*>(file);
    if (inside == nullptr || buffer == nullptr) return 0;
    // A stream of its own over a copy of the descriptor, from the start.
    const int copy = ::dup(inside->file);
    if (copy < 0) return 0;
    std::FILE* stream = ::fdopen(copy, "r");
    if (stream == nullptr) {
        ::close(copy);
        return 0;
    }
    std::size_t read = 0;
    if (::lseek(copy, 0, SEEK_SET) == 0) read = ReadText(stream, buffer, size);
    std::fclose(stream);
    return read;
}

bool RemoveInsideFile(inside_file_t file) {
    InsideFile* inside = static_cast<InsideFile*>(file);
    if (inside == nullptr) return false;
    // The name in the folder still held open; only while it still names the
    // file that was read (another entry put there since stays).
    struct stat info;
    if (::fstatat(inside->folder, inside->name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        info.st_dev != inside->device || info.st_ino != inside->inode)
        return false;
    return ::unlinkat(inside->folder, inside->name, 0) == 0;
}

namespace {

bool IsOneName(const char* name) {
    return name != nullptr && name[0] != 0 && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strlen(name) < NAME_MAX - 32;
}

}  // namespace

bool WriteNewFileInside(const char* directory, const char* folder, const char* name,
                        const void* data, std::size_t size) {
    if (directory == nullptr || !IsOneName(folder) || !IsOneName(name) ||
        (data == nullptr && size > 0))
        return false;
    const int top = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return false;
    const int dir = ::openat(top, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(top);
    if (dir < 0) return false;
    // A folder whose new entries take its group (set-group-ID) is one that
    // a group shares by design, as the system service's data directory is
    // between the hosts and the agent under its own account: there the group
    // may read the file too.  Anywhere else it is the owner's alone.
    struct stat folder_info;
    if (::fstat(dir, &folder_info) != 0) {
        ::close(dir);
        return false;
    }
    const bool group_folder = (folder_info.st_mode & S_ISGID) != 0;
    static std::atomic<unsigned> s_serial(0);
    char temporary[NAME_MAX + 1];
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        std::snprintf(temporary, sizeof temporary, ".%s.%ld.%u.tmp", name,
                      static_cast<long>(::getpid()), s_serial.fetch_add(1));
        fd = ::openat(dir, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        ::close(dir);
        return false;
    }
    struct stat file_info;
    if (group_folder && ::fstat(fd, &file_info) == 0 && file_info.st_gid == folder_info.st_gid)
        ::fchmod(fd, 0640);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool ok =
        ::close(fd) == 0 && written == size && ::renameat(dir, temporary, dir, name) == 0;
    if (!ok) ::unlinkat(dir, temporary, 0);
    ::close(dir);
    return ok;
}

void CloseInsideFile(inside_file_t file) {
    InsideFile* inside = static_cast<InsideFile*>(file);
    if (inside == nullptr) return;
    ::close(inside->file);
    ::close(inside->folder);
    delete inside;
}

}  // namespace os
