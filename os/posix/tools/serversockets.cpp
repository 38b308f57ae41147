// The server side of sockets, for the reference agent: listeners that an
// agent started again takes over at once, bounded sends, half closes.
#include "os/tools.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace os {

namespace {

int Fd(socket_t s) { return static_cast<int>(s); }

bool SetFlag(socket_t s, int option) {
    const int on = 1;
    return ::setsockopt(Fd(s), SOL_SOCKET, option, &on, sizeof on) == 0;
}

}  // namespace

bool PrepareListener(socket_t s) {
    // Without it a bind fails while connections of the previous listener
    // wait out TIME_WAIT, for a minute after a kill.  It does not let
    // another socket bind the port while this one listens: Linux refuses
    // that whatever the options.
    return SetFlag(s, SO_REUSEADDR);
}

bool SetSendTimeout(socket_t s, int milliseconds) {
    timeval tv = timeval();
    if (milliseconds > 0) {
        tv.tv_sec = milliseconds / 1000;
        tv.tv_usec = (milliseconds % 1000) * 1000;
    }
    return ::setsockopt(Fd(s), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool ShutdownSend(socket_t s) { return ::shutdown(Fd(s), SHUT_WR) == 0; }

bool SetNoDelay(socket_t s) {
    const int on = 1;
    return ::setsockopt(Fd(s), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

}  // namespace os
