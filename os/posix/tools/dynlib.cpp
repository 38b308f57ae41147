// Dynamic libraries with dlopen: how a host on Linux loads the library.
#include <dlfcn.h>

#include <string>

#include "os/tools.h"

namespace os {

namespace {
OS_THREAD_LOCAL std::string t_load_error;
}

void* LoadSharedLibrary(const char* path) {
    if (path == nullptr) return nullptr;
    void* library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = ::dlerror();
        t_load_error = error != nullptr ? error : "dlopen failed";
    }
    return library;
}

void* FindSymbol(void* library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    ::dlerror();
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) {
        const char* error = ::dlerror();
        t_load_error = error != nullptr ? error : "symbol not found";
    }
    return symbol;
}

void FreeSharedLibrary(void* library) {
    if (library != nullptr) ::dlclose(library);
}

std::string LastLoadError() { return t_load_error; }

std::string SharedLibraryName(const char* base) { return std::string("lib") + base + ".so"; }

}  // namespace os
