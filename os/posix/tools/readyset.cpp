// The ready set on epoll: each socket is entered one-shot, so that one
// event wakes one waiter and disarms the socket; an eventfd, entered
// level-triggered, ends every wait once it is written.
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "os/tools.h"

namespace os {

struct ReadySet {
    int epoll = -1;
    int ended = -1;  // the eventfd; its key is the set itself
};

ReadySet* OpenReadySet() {
    ReadySet* set = new (std::nothrow) ReadySet;
    if (set == nullptr) return nullptr;
    set->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    set->ended = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event = epoll_event();
    event.events = EPOLLIN;
    event.data.ptr = set;
    if (set->epoll < 0 || set->ended < 0 ||
        ::epoll_ctl(set->epoll, EPOLL_CTL_ADD, set->ended, &event) != 0) {
        CloseReadySet(set);
        return nullptr;
    }
    return set;
}

bool ArmSocket(ReadySet* set, socket_t s, void* key) {
    epoll_event event = epoll_event();
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.ptr = key;
    const int fd = static_cast<int>(s);
    if (::epoll_ctl(set->epoll, EPOLL_CTL_MOD, fd, &event) == 0) return true;
    return errno == ENOENT && ::epoll_ctl(set->epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

void ForgetSocket(ReadySet* set, socket_t s) {
    epoll_event event = epoll_event();  // ignored, but kernels before 2.6.9 wanted one
    ::epoll_ctl(set->epoll, EPOLL_CTL_DEL, static_cast<int>(s), &event);
}

int WaitReady(ReadySet* set, int timeout_ms, void** key) {
    epoll_event event;
    int ready;
    do {
        ready = ::epoll_wait(set->epoll, &event, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return ready < 0 ? -1 : 0;
    if (event.data.ptr == set) return 0;
    *key = event.data.ptr;
    return 1;
}

void EndReadyWaits(ReadySet* set) {
    const std::uint64_t one = 1;
    while (::write(set->ended, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void CloseReadySet(ReadySet* set) {
    if (set == nullptr) return;
    if (set->epoll >= 0) ::close(set->epoll);
    if (set->ended >= 0) ::close(set->ended);
    delete set;
}

int UsableCpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    const int count = CPU_COUNT(&cpus);
    return count > 0 ? count : 1;
}

}  // namespace os
