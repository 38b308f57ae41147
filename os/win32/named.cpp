// Named kernel objects: the restart event that the service creates and this
// library sets (os/win32/tools/service.cpp is the service's side), and the
// global test-log mutexes.
#include <windows.h>
#include <sddl.h>

#include "os/os.h"

namespace os {

int SignalNamedEvent(const char* name) {
    // Setting is all it takes: the service grants hosts nothing more.
    HANDLE event = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
    if (event == nullptr) return static_cast<int>(::GetLastError());
    ::SetEvent(event);
    ::CloseHandle(event);
    return 0;
}

// Everyone (the World identifier) may wait on the mutex and release it
// (SYNCHRONIZE | MUTEX_MODIFY_STATE, 0x00100001), and nothing more.
//
// CreateMutexA asks for MUTEX_ALL_ACCESS when the mutex exists already, which
// this very descriptor refuses to every account, its creator's included: a
// second process loading the library would fail to create its test-log
// mutexes.  CreateMutexExA asks for no more than the descriptor grants.
void* CreateGlobalMutex(const char* name) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(
            "D:(A;;0x00100001;;;WD)", SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES attributes;
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    HANDLE mutex = ::CreateMutexExA(&attributes, name, 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
    ::LocalFree(descriptor);
    return mutex;
}

void CloseGlobalMutex(void* mutex) {
    if (mutex != nullptr) ::CloseHandle(mutex);
}

}  // namespace os
