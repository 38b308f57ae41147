// Paths and folders.  Linux has no drive C and no shell folders: they map to
// directories below a root, $OVMS_ROOT when set and the production
// locations otherwise (see docs/linux-port.md).
#include <dlfcn.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/posix/internal.h"

namespace os {
namespace posix {

std::string Root() {
    const char* root = ::getenv("OVMS_ROOT");
    if (root == nullptr || root[0] == 0) return std::string();
    std::string text = root;
    char* resolved = ::realpath(root, nullptr);
    if (resolved != nullptr) {
        text = resolved;
        ::free(resolved);
    }
    while (text.size() > 1 && text[text.size() - 1] == '/') text.erase(text.size() - 1);
    return text;
}

std::string MachinePath(const char* under_root, const std::string& production) {
    const std::string root = Root();
    return root.empty() ? production : root + under_root;
}

bool MakePath(const std::string& directory) {
    if (directory.empty()) return false;
    for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
         slash = directory.find('/', slash + 1))
        ::mkdir(directory.substr(0, slash).c_str(), 0777);
    ::mkdir(directory.c_str(), 0777);
    return IsDirectory(directory.c_str());
}

}  // namespace posix

namespace {

int CopyPath(const std::string& path, char* out, int capacity) {
    if (path.empty() || out == nullptr || capacity <= 0) return 0;
    // GetModuleFileName's rule: a cut path returns the full capacity.
    const int copied = posix::CopyCut(path, out, capacity);
    return copied < static_cast<int>(path.size()) ? capacity : copied;
}

std::string ProgramPath() {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length))
                      : std::string();
}

std::string HomeDirectory() {
    const char* home = ::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr)
        return found->pw_dir;
    return "/tmp";
}

std::string FolderOf(int csidl) {
    if ((csidl & 0xFF) == kCsidlCommonDocuments)
        return posix::MachinePath("/Public/Documents", "/var/lib/ovms/Documents");
    return posix::MachinePath("/home/Documents", HomeDirectory() + "/Documents");
}

// CSIDL_FLAG_CREATE: the folder is made when missing.  Usable means it is
// there and may be read, as GetFileAttributes asks on Windows.
bool UsableFolder(const std::string& folder) {
    return posix::MakePath(folder) && ::access(folder.c_str(), R_OK | X_OK) == 0;
}

// The file mapped at the address, from /proc/self/maps: the absolute path
// whatever name the object was loaded by (dladdr gives that name, which may
// be relative, or the program's argv[0]).
std::string MappedFile(const void* address) {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return std::string();
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address);
    std::string found;
    char line[4096 + 256];
    while (found.empty() && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long start = 0;
        unsigned long long end = 0;
        int path_at = 0;
        if (std::sscanf(line, "%llx-%llx %*s %*s %*s %*s %n", &start, &end, &path_at) < 2 ||
            path_at <= 0 || at < start || at >= end || line[path_at] != '/')
            continue;
        found = line + path_at;
        while (!found.empty() && (found.back() == '\n' || found.back() == ' ')) found.pop_back();
    }
    std::fclose(maps);
    return found;
}

}  // namespace

int LibraryPath(char* out, int capacity) {
    try {
        std::string path = MappedFile(reinterpret_cast<void*>(&LibraryPath));
        Dl_info info;
        if (path.empty() && ::dladdr(reinterpret_cast<void*>(&LibraryPath), &info) != 0 &&
            info.dli_fname != nullptr) {
            char* resolved = ::realpath(info.dli_fname, nullptr);
            if (resolved != nullptr) {
                path = resolved;
                ::free(resolved);
            }
        }
        return CopyPath(path, out, capacity);
    } catch (...) {
        return 0;
    }
}

int ExecutablePath(char* out, int capacity) {
    try {
        return CopyPath(ProgramPath(), out, capacity);
    } catch (...) {  // out of memory: no path, as LibraryPath
        return 0;
    }
}

int ExecutablePathW(wchar* out, int capacity) {
    try {
        const std::u16string path = posix::ToUtf16(ProgramPath());
        if (path.empty() || out == nullptr || capacity <= 0) return 0;
        const int copied = posix::CopyCut(path, out, capacity);
        return copied < static_cast<int>(path.size()) ? capacity : copied;
    } catch (...) {
        return 0;
    }
}

bool ShellFolder(int csidl, wchar* out) {
    const int kCapacity = 260;
    if (out == nullptr) return false;
    out[0] = 0;
    try {
        std::string folder = FolderOf(csidl);
        if (!UsableFolder(folder)) {
            folder = FolderOf(kCsidlPersonal);
            if (!UsableFolder(folder)) return true;  // the function exists; the folder is not there
        }
        const std::u16string wide = posix::ToUtf16(folder);
        if (static_cast<int>(wide.size()) < kCapacity) posix::CopyCut(wide, out, kCapacity);
        return true;
    } catch (...) {
        return false;
    }
}

const char* DriveRoot() {
    // Per thread, because OVMS_ROOT may change between calls (tests).
    OS_THREAD_LOCAL std::string s_root;
    try {
        s_root = posix::MachinePath("/drive_c/", "/var/log/ovms/");
        posix::MakePath(s_root.substr(0, s_root.size() - 1));  // drive C is always there
    } catch (...) {
        return "/var/log/ovms/";
    }
    return s_root.c_str();
}

}  // namespace os
