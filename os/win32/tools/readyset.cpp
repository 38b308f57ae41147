// Windows has no wait that hands each ready socket to one of several
// waiters and disarms it (completion ports work on overlapped calls, not on
// readiness): no ready set here, and a server keeps a thread on each
// connection.
#include <windows.h>

#include "os/tools.h"

namespace os {

ReadySet* OpenReadySet() { return nullptr; }
bool ArmSocket(ReadySet*, socket_t, void*) { return false; }
void ForgetSocket(ReadySet*, socket_t) {}
int WaitReady(ReadySet*, int, void**) { return -1; }
void EndReadyWaits(ReadySet*) {}
void CloseReadySet(ReadySet*) {}

int UsableCpus() {
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count > 0 ? count : 1;
}

}  // namespace os
