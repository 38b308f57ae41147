#include "os/os.h"

#include <fcntl.h>
#include <io.h>

namespace os {

// Binary mode throughout: the C runtime's text mode would turn CR LF into LF.
int OpenDescriptor(const char* path) { return ::_open(path, _O_RDONLY | _O_BINARY); }

bool MakePipe(int fds[2]) { return ::_pipe(fds, 65536, _O_BINARY) == 0; }

int WriteDescriptor(int fd, const void* data, int size) {
    return ::_write(fd, data, static_cast<unsigned>(size));
}

void CloseDescriptor(int fd) {
    if (fd != -1) ::_close(fd);
}

}  // namespace os
