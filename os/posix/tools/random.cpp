// Random bytes from the kernel: getrandom(2), which waits only until the
// pool has been seeded once after boot.
#include <sys/random.h>

#include <cerrno>
#include <cstddef>

#include "os/tools.h"

namespace os {

bool RandomBytes(void* out, std::size_t size) {
    if (out == nullptr) return false;
    unsigned char* bytes = static_cast<unsigned char*>(out);
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::getrandom(bytes + filled, size - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace os
