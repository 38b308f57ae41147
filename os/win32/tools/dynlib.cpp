// Dynamic libraries with LoadLibrary: how a Windows host loads the DLL.
#include <windows.h>

#include <cstdio>
#include <string>

#include "os/tools.h"

namespace os {

namespace {

std::string ErrorText(const char* what) {
    char text[64];
    std::snprintf(text, sizeof text, "%s failed, error %lu", what,
                  static_cast<unsigned long>(::GetLastError()));
    return text;
}

OS_THREAD_LOCAL std::string t_load_error;

}  // namespace

void* LoadSharedLibrary(const char* path) {
    if (path == nullptr) return nullptr;
    // The path is UTF-8, as every path of the tools: the wide call takes it whole.
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    std::wstring wide(units > 0 ? static_cast<std::size_t>(units) : 1, L'\0');
    if (units > 0) ::MultiByteToWideChar(CP_UTF8, 0, path, -1, &wide[0], units);
    HMODULE library = units > 0 ? ::LoadLibraryW(wide.c_str()) : nullptr;
    if (library == nullptr) t_load_error = ErrorText("LoadLibrary");
    return reinterpret_cast<void*>(library);
}

void* FindSymbol(void* library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    FARPROC symbol = ::GetProcAddress(static_cast<HMODULE>(library), name);
    if (symbol == nullptr) t_load_error = ErrorText("GetProcAddress");
    return reinterpret_cast<void*>(symbol);
}

void FreeSharedLibrary(void* library) {
    if (library != nullptr) ::FreeLibrary(static_cast<HMODULE>(library));
}

std::string SharedLibraryName(const char* base) { return std::string(base) + ".dll"; }

std::string LastLoadError() { return t_load_error; }

}  // namespace os
