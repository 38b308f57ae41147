#include "os/os.h"

#include <fcntl.h>

namespace os {

bool SetNonBlocking(socket_t s) {
    const int fd = static_cast<int>(s);
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags != -1 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1;
}

}  // namespace os
