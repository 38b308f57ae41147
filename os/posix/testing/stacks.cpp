// Test aids about threads and sockets that the agent's limits are checked
// with: the stack a thread got, and the option with which a program takes
// a port that is in use.
#include <pthread.h>
#include <sys/socket.h>

#include "os/testing.h"

namespace os {

std::size_t CurrentThreadStackSize() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    std::size_t size = 0;
    if (pthread_attr_getstacksize(&attributes, &size) != 0) size = 0;
    pthread_attr_destroy(&attributes);
    return size;
}

bool AllowAddressReuse(socket_t s) {
    const int on = 1;
    return ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

}  // namespace os
