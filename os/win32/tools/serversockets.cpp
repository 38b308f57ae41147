// The server side of sockets, for the reference agent: listeners that an
// agent started again takes over at once, bounded sends, half closes.
#include <winsock2.h>

#include "os/tools.h"

namespace os {

namespace {

SOCKET Sock(socket_t s) { return static_cast<SOCKET>(s); }

bool SetFlag(socket_t s, int option) {
    const BOOL on = TRUE;
    return ::setsockopt(Sock(s), SOL_SOCKET, option, reinterpret_cast<const char*>(&on),
                        sizeof on) == 0;
}

}  // namespace

bool PrepareListener(socket_t s) {
    // Without it any program could bind the same port with SO_REUSEADDR and
    // take connections meant for the agent.  The price: a connection that
    // an exclusive listener accepted holds the port against the next
    // exclusive bind until it is no longer active, which is why the agent
    // ends its connections so that the peer closes last.
    return SetFlag(s, SO_EXCLUSIVEADDRUSE);
}

bool SetSendTimeout(socket_t s, int milliseconds) {
    const DWORD value = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;  // 0: none
    return ::setsockopt(Sock(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value),
                        sizeof value) == 0;
}

bool ShutdownSend(socket_t s) { return ::shutdown(Sock(s), SD_SEND) == 0; }

bool SetNoDelay(socket_t s) {
    const BOOL on = TRUE;
    return ::setsockopt(Sock(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                        sizeof on) == 0;
}

}  // namespace os
