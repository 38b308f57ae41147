// The library's entry point: stores the module handle on process attach.
// The debug log has read its switches before (static initialisation runs
// ahead of DllMain).  When these objects are linked into a program instead
// of the DLL, DllMain is never called and the handle stays null, which
// GetModuleFileName takes as the program itself.
#include <windows.h>

#include "os/os.h"

namespace {

HMODULE s_module = nullptr;
bool s_unload_leaves_state = false;

}  // namespace

// The detach of a terminating process comes with a non-null `reserved`; it
// is called before the C runtime destroys the library's process-wide objects.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) s_module = instance;
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) s_unload_leaves_state = true;
    return TRUE;  // the other notifications do nothing; attaching never fails
}

namespace os {

void* LibraryModule() { return s_module; }

bool UnloadLeavesState() { return s_unload_leaves_state; }

}  // namespace os
