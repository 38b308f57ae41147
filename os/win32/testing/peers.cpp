// Sockets of another account (Win32): a socket is its process's, and a test
// cannot make one for someone else without that account's password.
#include "os/testing.h"

namespace os {

socket_t TcpSocketOfAccount(const char*, const char** why) {
    if (why != nullptr) *why = "Windows makes no socket for another account";
    return kNoSocket;
}

bool AccountNumber(const char*, std::uint64_t*) { return false; }

bool EveryoneMayReach(const char*) { return false; }

bool IsSuperuser() { return false; }

}  // namespace os
