// The service's side of the named restart event, a named semaphore (see
// named.cpp): the service creates it, waits on it and closes it, which
// removes the name; the library only opens and sets it.
#include <semaphore.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>

#include "os/posix/internal.h"
#include "os/tools.h"

namespace os {

void* CreateNamedEvent(const char* name) { return posix::CreateNamed(name, 0); }

// The wait takes the signal, so the event resets itself as an auto-reset
// event does.
bool WaitNamedEvent(void* event, int milliseconds) {
    posix::NamedObject* object = static_cast<posix::NamedObject*>(event);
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

void CloseNamedEvent(void* event) { posix::CloseNamed(event); }

// glibc keeps the semaphore "/x" as the file /dev/shm/sem.x; its mode bits
// are the rights.
bool NamedEventAccess(void* event, std::vector<CAccessEntry>* entries) {
    posix::NamedObject* object = static_cast<posix::NamedObject*>(event);
    if (object == nullptr || entries == nullptr) return false;
    struct stat info;
    if (::stat(("/dev/shm/sem." + object->name.substr(1)).c_str(), &info) != 0) return false;
    entries->clear();
    const char* const kWho[] = {"owner", "group", "other"};
    for (int i = 0; i < 3; ++i) {
        const unsigned bits = (info.st_mode >> (6 - 3 * i)) & 7u;
        std::uint32_t rights = 0;
        if (bits & 2u) rights |= kRightSet;
        if (bits & 4u) rights |= kRightWait;
        if (bits & 1u) rights |= kRightOther;
        // Only the owner (and root) may chmod or chown the file.
        if (i == 0) rights |= kRightChangeRights;
        entries->push_back(CAccessEntry{kWho[i], true, rights});
    }
    return true;
}

const char* EveryAccount() { return "other"; }

}  // namespace os
