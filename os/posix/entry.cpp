// The library's module handle.  A shared object has no DllMain: the handle
// is the base address at which the loader mapped the object that holds this
// code (the test program itself when the objects are linked into it).
#include <dlfcn.h>

#include "os/os.h"

namespace os {

void* LibraryModule() {
    // Asked on first use rather than at load, so that code running during
    // static initialisation (the debug log's switches) finds it too.
    static void* const s_module = [] {
        Dl_info info;
        return ::dladdr(reinterpret_cast<void*>(&LibraryModule), &info) != 0 ? info.dli_fbase
                                                                             : nullptr;
    }();
    return s_module;
}

}  // namespace os
