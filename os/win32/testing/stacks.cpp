// Test aids about threads and sockets that the agent's limits are checked
// with: the stack a thread got, and the option with which a program takes
// a port that is in use.
#include <winsock2.h>
#include <windows.h>

#include "os/testing.h"

namespace os {

std::size_t CurrentThreadStackSize() {
    // The reservation is one region of the address space: from its
    // allocation base, every piece that shares that base (the reserved
    // part below, the guard and committed pages at the top).
    MEMORY_BASIC_INFORMATION info;
    const int local = 0;
    if (::VirtualQuery(&local, &info, sizeof info) == 0) return 0;
    char* const base = static_cast<char*>(info.AllocationBase);
    std::size_t size = 0;
    for (char* at = base;; at += info.RegionSize) {
        if (::VirtualQuery(at, &info, sizeof info) == 0 || info.AllocationBase != base) break;
        size += info.RegionSize;
    }
    return size;
}

bool AllowAddressReuse(socket_t s) {
    const BOOL on = TRUE;
    return ::setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_REUSEADDR,
                        reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

}  // namespace os
