// Test aids that set up the machine: the root variable, symbolic links,
// registry keys (their files below the root) and a look at the global
// mutexes (named semaphores).
#include <fcntl.h>
#include <semaphore.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/posix/internal.h"
#include "os/testing.h"

namespace os {

bool SetTestRoot(const char* root) {
    if (root == nullptr)
        ::unsetenv("OVMS_ROOT");
    else
        ::setenv("OVMS_ROOT", root, 1);
    return true;
}

bool MakeSymbolicLink(const char* target, const char* link) {
    return target != nullptr && link != nullptr && ::symlink(target, link) == 0;
}

bool WriteMachineDword(const wchar* key_path, const wchar* name, std::uint32_t value) {
    try {
        std::string file;
        if (name == nullptr || !posix::RegistryKeyFile(key_path, true, &file)) return false;
        return WriteProfileString(posix::kRegistryValues, posix::ToUtf8(name).c_str(),
                                  std::to_string(value).c_str(), file.c_str());
    } catch (...) {
        return false;
    }
}

bool DeleteMachineKey(const wchar* key_path) {
    try {
        std::string file;
        if (!posix::RegistryKeyFile(key_path, false, &file)) return false;
        return ::unlink(file.c_str()) == 0 || errno == ENOENT;
    } catch (...) {
        return false;
    }
}

bool GlobalMutexExists(const char* name) {
    if (name == nullptr) return false;
    try {
        sem_t* sem = ::sem_open(posix::SemaphoreName(name).c_str(), 0);
        if (sem == SEM_FAILED) return errno == EACCES;  // there, but not ours to open
        ::sem_close(sem);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace os
