// The service's side of the named restart event: an auto-reset event that
// the service creates, waits on and closes; the library only opens and sets
// it (named.cpp).
#include <windows.h>

#include "os/tools.h"

namespace os {

void* CreateNamedEvent(const char* name) {
    return ::CreateEventA(nullptr, FALSE, FALSE, name);  // auto-reset, not signalled
}

bool WaitNamedEvent(void* event, int milliseconds) {
    if (event == nullptr) return false;
    const DWORD timeout = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
    return ::WaitForSingleObject(event, timeout) == WAIT_OBJECT_0;
}

void CloseNamedEvent(void* event) {
    if (event != nullptr) ::CloseHandle(event);
}

}  // namespace os
