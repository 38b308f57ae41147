// The lock that keeps a second agent off a data directory: an exclusive
// flock on a file of the directory.  flock, not fcntl: its lock belongs to
// the open file, so two openings in one process exclude each other too, and
// the system drops it when the holder dies, however it dies.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "os/tools.h"

namespace os {

int LockFileUtf8(const char* path, void** lock, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = 0;
    if (path == nullptr || lock == nullptr) {
        *error = EINVAL;
        return kLockFailed;
    }
    *lock = nullptr;
    // The directory may be writable by others: a link planted at the name
    // is not followed (ELOOP), and O_NONBLOCK keeps a planted FIFO from
    // blocking the open.
    const int fd = ::open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ELOOP || errno == EISDIR) return kLockNotPlain;
        *error = errno;
        return kLockFailed;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return kLockNotPlain;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        ::close(fd);
        if (cause == EWOULDBLOCK) return kLockHeld;
        *error = cause;
        return kLockFailed;
    }
    int* handle = new (std::nothrow) int(fd);
    if (handle == nullptr) {
        ::close(fd);
        *error = ENOMEM;
        return kLockFailed;
    }
    *lock = handle;
    return kLockTaken;
}

void UnlockFileUtf8(void* lock) {
    int* handle = static_cast<int*>(lock);
    if (handle == nullptr) return;
    ::close(*handle);  // the lock goes with the descriptor; the file stays
    delete handle;
}

}  // namespace os
