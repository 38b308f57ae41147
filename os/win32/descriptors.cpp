#include "os/os.h"

#include <io.h>

namespace os {

int WriteDescriptor(int fd, const void* data, int size) {
    return ::_write(fd, data, static_cast<unsigned>(size));
}

void CloseDescriptor(int fd) {
    if (fd != -1) ::_close(fd);
}

}  // namespace os
