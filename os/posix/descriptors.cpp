#include "os/os.h"

#include <fcntl.h>
#include <unistd.h>

namespace os {

int OpenDescriptor(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }

bool MakePipe(int fds[2]) { return ::pipe(fds) == 0; }

int WriteDescriptor(int fd, const void* data, int size) {
    return static_cast<int>(::write(fd, data, static_cast<size_t>(size)));
}

void CloseDescriptor(int fd) {
    if (fd != -1) ::close(fd);
}

}  // namespace os
