// The system's own words for an error number (FormatMessageW, in the
// user's language, as UTF-8), shaped to follow a colon in a message:
// "cannot lock X: access is denied".
#include <winsock2.h>
#include <windows.h>

#include <string>

#include "os/tools.h"
#include "os/win32/tools/internal.h"

#include "os/error_text.inc"

namespace os {

namespace {

// The Winsock errors a listener meets, for a system whose message table
// has no text for them (Wine's has none).
const char* SocketErrorText(int error) {
    switch (error) {
        case WSAEACCES:
            return "permission denied";
        case WSAEADDRINUSE:
            return "address already in use";
        case WSAEADDRNOTAVAIL:
            return "the address is not one of this machine's";
        case WSAEMFILE:
            return "too many open sockets";
        case WSAENOBUFS:
            return "no buffer space available";
        case WSAENETDOWN:
            return "the network is down";
        default:
            return "";
    }
}

}  // namespace

std::string SystemErrorText(int error) {
    wchar_t buffer[512] = {};
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
    const std::string text = length > 0 ? win32::Narrow(buffer) : SocketErrorText(error);
    return ShapeErrorText(text.c_str(), error);
}

}  // namespace os
