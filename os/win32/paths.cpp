// The library's and the program's file names, the shell folders and drive C.
#include <windows.h>

#include "os/os.h"

namespace os {

namespace {

const int kFolderCapacity = 260;  // MAX_PATH: what SHGetFolderPathW writes
const int kCsidlFlagCreate = 0x8000;

typedef HRESULT(WINAPI* FolderPathFunction)(HWND, int, HANDLE, DWORD, LPWSTR);

// GetModuleFileName, terminated even when the path was cut (Windows XP
// leaves a cut path unterminated).
template <typename Char, typename Function>
int ModuleFileName(HMODULE module, Char* out, int capacity, Function function) {
    if (out == nullptr || capacity <= 0) return 0;
    const DWORD length = function(module, out, static_cast<DWORD>(capacity));
    out[length < static_cast<DWORD>(capacity) ? length : capacity - 1] = 0;
    return static_cast<int>(length);
}

bool FolderReadable(const wchar* folder) {
    return folder[0] != 0 && ::GetFileAttributesW(folder) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int LibraryPath(char* out, int capacity) {
    return ModuleFileName(static_cast<HMODULE>(LibraryModule()), out, capacity,
                          ::GetModuleFileNameA);
}

int ExecutablePath(char* out, int capacity) {
    return ModuleFileName(nullptr, out, capacity, ::GetModuleFileNameA);
}

int ExecutablePathW(wchar* out, int capacity) {
    return ModuleFileName(nullptr, out, capacity, ::GetModuleFileNameW);
}

bool ShellFolder(int csidl, wchar* out) {
    if (out == nullptr) return false;
    out[0] = 0;
    HMODULE library = ::LoadLibraryA("shfolder.dll");
    if (library == nullptr) return false;
    // Through a generic function pointer: GetProcAddress's type is not the
    // function's, and a direct cast between the two draws a warning.
    const FolderPathFunction folder_path = reinterpret_cast<FolderPathFunction>(
        reinterpret_cast<void (*)()>(::GetProcAddress(library, "SHGetFolderPathW")));
    if (folder_path != nullptr) {
        if (FAILED(folder_path(nullptr, csidl | kCsidlFlagCreate, nullptr, 0, out))) out[0] = 0;
        out[kFolderCapacity - 1] = 0;
        if (!FolderReadable(out)) {
            out[0] = 0;
            if (FAILED(folder_path(nullptr, kCsidlPersonal | kCsidlFlagCreate, nullptr, 0, out)))
                out[0] = 0;
            out[kFolderCapacity - 1] = 0;
        }
    }
    ::FreeLibrary(library);
    return folder_path != nullptr;
}

const char* DriveRoot() { return "C:\\"; }

}  // namespace os
