#include "os/os.h"

#include <fcntl.h>
#include <unistd.h>

namespace os {

int WriteDescriptor(int fd, const void* data, int size) {
    return static_cast<int>(::write(fd, data, static_cast<size_t>(size)));
}

void CloseDescriptor(int fd) {
    if (fd != -1) ::close(fd);
}

}  // namespace os
