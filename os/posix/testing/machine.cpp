// Test aids that set up the machine: the root variable, symbolic links and
// a look at the global mutexes (named semaphores).
#include <sys/stat.h>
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

bool MakeFollowedLink(const char* target, const char* link) {
    return MakeSymbolicLink(target, link) && PathExists(link);
}

bool OthersMayRead(const char* path) {
    struct stat info;
    return path != nullptr && ::stat(path, &info) == 0 && (info.st_mode & 044) != 0;
}

bool MakeFifo(const char* path) { return path != nullptr && ::mkfifo(path, 0600) == 0; }

bool MakeLinkToEndlessDevice(const char* link) { return MakeSymbolicLink("/dev/zero", link); }

bool RemoveSymbolicLink(const char* link) { return link != nullptr && ::unlink(link) == 0; }

bool MakeHardLink(const char* target, const char* link) {
    return target != nullptr && link != nullptr && ::link(target, link) == 0;
}

bool CollectDebuggerOutput(void (*sink)(const char* line)) {
    posix::g_debugger_sink.store(sink);
    return true;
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

// No device paths here.
void* ListenNamedPipe(const char*) { return nullptr; }

bool NamedPipeWasOpened(void*) { return false; }

void CloseNamedPipe(void*) {}

}  // namespace os
