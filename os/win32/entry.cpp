// The library's entry point: stores the module handle on process attach.
// The debug log has read its switches before (static initialisation runs
// ahead of DllMain).  When these objects are linked into a program instead
// of the DLL, DllMain is never called and the handle stays null, which
// GetModuleFileName takes as the program itself.
#include <windows.h>

#include "os/os.h"

namespace {

HMODULE s_module = nullptr;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) s_module = instance;
    return TRUE;  // the other notifications do nothing; attaching never fails
}

namespace os {

void* LibraryModule() { return s_module; }

}  // namespace os
