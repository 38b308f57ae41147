// Named kernel objects: the named events and the global mutexes are POSIX
// named semaphores (os/posix/tools/service.cpp is the service's side of the
// restart event).  A Windows name ("Global\EventTimeOut ...") becomes
// "/ovms.<hash of the root>.<name with '\' and '/' as '.'>", so that two
// roots (two test runs, a test run and production) never meet.
#include <fcntl.h>
#include <limits.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "os/os.h"
#include "os/posix/internal.h"

namespace os {

namespace {

// The Win32 codes that SignalNamedEvent reports, as OpenEvent would.
const int kErrorFileNotFound = 2;
const int kErrorAccessDenied = 5;
const int kErrorInvalidName = 123;
const int kErrorGenFailure = 31;

// glibc keeps a semaphore "/x" as the file "sem.x" of its shared-memory
// folder, so the name without its '/' has at most NAME_MAX - 4 bytes.
const std::size_t kMaxName = NAME_MAX - 4;

std::uint32_t Fnv1a(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

std::string Hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace

std::string posix::SemaphoreName(const char* name) {
    std::string tail = name;
    for (char& c : tail)
        if (c == '\\' || c == '/') c = '.';
    std::string full = "ovms." + Hex8(Fnv1a(posix::Root())) + "." + tail;
    if (full.size() > kMaxName) {
        // A cut name keeps a hash of the whole one, so that two long names
        // with the same beginning stay apart.
        full = full.substr(0, kMaxName - 9) + "." + Hex8(Fnv1a(tail));
    }
    return "/" + full;
}

namespace {

// sem_open's mode goes through the umask; every account must be able to
// open these objects, so the creator widens the file afterwards.
void OpenToEveryone(const std::string& name) {
    ::chmod(("/dev/shm/sem." + name.substr(1)).c_str(), 0666);
}

}  // namespace

// Creates the semaphore, or opens it when it exists already (as CreateEvent
// and CreateMutex do).
posix::NamedObject* posix::CreateNamed(const char* name, unsigned initial) {
    if (name == nullptr) return nullptr;
    try {
        const std::string sem_name = SemaphoreName(name);
        sem_t* sem = ::sem_open(sem_name.c_str(), O_CREAT | O_EXCL, 0666, initial);
        const bool created = sem != SEM_FAILED;
        if (created)
            OpenToEveryone(sem_name);
        else if (errno == EEXIST)
            sem = ::sem_open(sem_name.c_str(), 0);
        if (sem == SEM_FAILED) return nullptr;
        NamedObject* object = new (std::nothrow) NamedObject;
        if (object == nullptr) {
            ::sem_close(sem);
            return nullptr;
        }
        object->semaphore = sem;
        object->name = sem_name;
        object->created = created;
        return object;
    } catch (...) {
        return nullptr;
    }
}

// The name goes with the handle that created the semaphore (a process that
// still holds the object keeps it, unnamed).  A handle that opened an
// existing one leaves the name alone: a second service started on the same
// root must not make the first one unreachable.
void posix::CloseNamed(void* handle) {
    NamedObject* object = static_cast<NamedObject*>(handle);
    if (object == nullptr) return;
    ::sem_close(object->semaphore);
    if (object->created) ::sem_unlink(object->name.c_str());
    delete object;
}

int SignalNamedEvent(const char* name) {
    if (name == nullptr) return kErrorInvalidName;
    try {
        sem_t* sem = ::sem_open(posix::SemaphoreName(name).c_str(), 0);
        if (sem == SEM_FAILED) {
            switch (errno) {
                case ENOENT:
                    return kErrorFileNotFound;
                case EACCES:
                    return kErrorAccessDenied;
                case EINVAL:
                case ENAMETOOLONG:
                    return kErrorInvalidName;
                default:
                    return kErrorGenFailure;
            }
        }
        // An event is set or not: a second signal before the wait adds nothing.
        int value = 0;
        if (::sem_getvalue(sem, &value) != 0 || value < 1) ::sem_post(sem);
        ::sem_close(sem);
        return 0;
    } catch (...) {
        return kErrorGenFailure;
    }
}

// A semaphore of one: whoever may open it may wait on it and release it,
// which is what the global mutexes grant every account.
void* CreateGlobalMutex(const char* name) { return posix::CreateNamed(name, 1); }

void CloseGlobalMutex(void* mutex) { posix::CloseNamed(mutex); }

}  // namespace os
