#include "os/os.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace os {

int OpenLogFile(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A file that existed keeps its old mode through O_CREAT: make it 0600.
    if (fd >= 0) ::fchmod(fd, 0600);
    return fd;
}

}  // namespace os
