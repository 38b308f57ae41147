// Files and directories: the nearest POSIX calls to the Win32 ones, and the
// C runtime's text mode, which the POSIX streams do not have.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "os/os.h"
#include "os/posix/internal.h"

namespace os {

bool MakeDirectory(const char* path) { return path != nullptr && ::mkdir(path, 0777) == 0; }

bool IsDirectory(const char* path) {
    struct stat info;
    return path != nullptr && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int ReadDescriptor(int fd, void* buffer, int size) {
    if (size < 0) return -1;
    ssize_t n;
    do {
        n = ::read(fd, buffer, static_cast<std::size_t>(size));
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

std::FILE* OpenFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) return nullptr;
    // 't' (text) is the C runtime's default on Windows and means nothing
    // here; 'e' keeps the descriptor out of child processes.  A mode is a
    // few letters ("rb", "a+t"): one longer than the buffer here is refused
    // rather than copied to the heap.
    char posix_mode[16];
    std::size_t length = 0;
    for (const char* c = mode; *c != 0; ++c) {
        if (*c == 't') continue;
        if (length + 2 >= sizeof posix_mode) return nullptr;
        posix_mode[length++] = *c;
    }
    posix_mode[length++] = 'e';
    posix_mode[length] = 0;
    return std::fopen(path, posix_mode);
}

// Text mode as the Windows C runtime reads it: a CR directly before an LF is
// dropped.  A CR at the end of what fread gave may be followed by an LF that
// is still in the stream, so the next byte is looked at before deciding.
std::size_t ReadText(std::FILE* file, void* buffer, std::size_t size) {
    if (file == nullptr || buffer == nullptr) return 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    std::size_t count = 0;
    while (count < size) {
        const std::size_t got = std::fread(out + count, 1, size - count, file);
        if (got == 0) break;
        std::size_t kept = count;
        for (std::size_t i = count; i < count + got; ++i) {
            if (out[i] == '\r') {
                if (i + 1 < count + got) {
                    if (out[i + 1] == '\n') continue;
                } else {
                    const int next = std::fgetc(file);
                    if (next == '\n') {
                        out[kept++] = '\n';
                        continue;
                    }
                    if (next != EOF) std::ungetc(next, file);
                }
            }
            out[kept++] = out[i];
        }
        count = kept;
    }
    return count;
}

namespace posix {

bool ReadWholeFile(const std::string& path, std::string* out, bool* damaged) {
    out->clear();
    if (damaged != nullptr) *damaged = false;
    // O_NONBLOCK: a FIFO put in the file's place opens at once instead of
    // waiting for a writer, and is refused below as no regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;  // missing or not ours to read: not damaged
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
              static_cast<std::uint64_t>(info.st_size) <= kWholeFileBound;
    if (ok) {
        // The file may grow while it is read: at most one byte past the
        // bound is read, and that byte makes it damaged.
        char buffer[4096];
        for (;;) {
            std::size_t want = kWholeFileBound + 1 - out->size();
            if (want > sizeof buffer) want = sizeof buffer;
            const ssize_t n = ::read(fd, buffer, want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            out->append(buffer, static_cast<std::size_t>(n));
            if (out->size() > kWholeFileBound) {
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    if (!ok) {
        out->clear();
        if (damaged != nullptr) *damaged = true;
    }
    return ok;
}

bool ReplaceWholeFile(const std::string& path, const std::string& bytes) {
    // open() with mode 0666 applies the umask as for any new file; an
    // existing file keeps its own mode.
    static std::atomic<unsigned> s_serial(0);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = path + ".tmp." + std::to_string(::getpid()) + "." +
                    std::to_string(s_serial.fetch_add(1));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) ::fchmod(fd, info.st_mode & 07777);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool ok = ::close(fd) == 0 && written == bytes.size() &&
                    ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

}  // namespace posix
}  // namespace os
