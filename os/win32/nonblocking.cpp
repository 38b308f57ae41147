#include "os/os.h"

#include <winsock2.h>

namespace os {

bool SetNonBlocking(socket_t s) {
    u_long on = 1;
    return ::ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on) == 0;
}

}  // namespace os
