// Named kernel objects: the named events and the global mutexes are POSIX
// named semaphores.  A Windows name ("Global\EventTimeOut ...") becomes
// "/ovms.<hash of the root>.<name with '\' and '/' as '.'>", so that two
// roots (two test runs, a test run and production) never meet.
#include <fcntl.h>
#include <limits.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <time.h>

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

std::string SemaphoreName(const char* name) {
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

struct NamedObject {
    sem_t* semaphore;
    std::string name;
};

// sem_open's mode goes through the umask; every account must be able to
// open these objects, so the creator widens the file afterwards.
void OpenToEveryone(const std::string& name) {
    ::chmod(("/dev/shm/sem." + name.substr(1)).c_str(), 0666);
}

// Creates the semaphore, or opens it when it exists already (as CreateEvent
// and CreateMutex do).
NamedObject* CreateNamed(const char* name, unsigned initial) {
    if (name == nullptr) return nullptr;
    try {
        const std::string sem_name = SemaphoreName(name);
        sem_t* sem = ::sem_open(sem_name.c_str(), O_CREAT | O_EXCL, 0666, initial);
        if (sem != SEM_FAILED)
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
        return object;
    } catch (...) {
        return nullptr;
    }
}

// The creating side closes: the name goes with it (a process that still
// holds the object keeps it, unnamed).
void CloseNamed(void* handle) {
    NamedObject* object = static_cast<NamedObject*>(handle);
    if (object == nullptr) return;
    ::sem_close(object->semaphore);
    ::sem_unlink(object->name.c_str());
    delete object;
}

}  // namespace

int SignalNamedEvent(const char* name) {
    if (name == nullptr) return kErrorInvalidName;
    try {
        sem_t* sem = ::sem_open(SemaphoreName(name).c_str(), 0);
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

void* CreateNamedEvent(const char* name) { return CreateNamed(name, 0); }

// The wait takes the signal, so the event resets itself as an auto-reset
// event does.
bool WaitNamedEvent(void* event, int milliseconds) {
    NamedObject* object = static_cast<NamedObject*>(event);
    if (object == nullptr) return false;
    int result;
    if (milliseconds < 0) {
        do {
            result = ::sem_wait(object->semaphore);
        } while (result != 0 && errno == EINTR);
        return result == 0;
    }
    struct timespec deadline;
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    do {
        result = ::sem_timedwait(object->semaphore, &deadline);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void CloseNamedEvent(void* event) { CloseNamed(event); }

// A semaphore of one: whoever may open it may wait on it and release it,
// which is what the global mutexes grant every account.
void* CreateGlobalMutex(const char* name) { return CreateNamed(name, 1); }

bool GlobalMutexExists(const char* name) {
    if (name == nullptr) return false;
    try {
        sem_t* sem = ::sem_open(SemaphoreName(name).c_str(), 0);
        if (sem == SEM_FAILED) return errno == EACCES;  // there, but not ours to open
        ::sem_close(sem);
        return true;
    } catch (...) {
        return false;
    }
}

void CloseGlobalMutex(void* mutex) { CloseNamed(mutex); }

}  // namespace os
