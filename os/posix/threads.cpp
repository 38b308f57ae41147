// pthreads behind the threads section of os.h.  A thread handle stays valid
// until CloseThread, as a Win32 thread handle does, so WaitThread can be
// called after the thread has ended.  Events are auto-reset flags under one
// process-wide mutex and condition variable, which is what lets WaitEvents
// wait on several at once.
#include "os/os.h"
#include "os/fair_mutex.inc"

#include <cerrno>
#include <climits>
#include <ctime>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace os {

namespace {

pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_changed;  // a thread ended or an event was signalled
pthread_once_t s_once = PTHREAD_ONCE_INIT;

void InitCondition() {
    // Deadlines are on the monotonic clock: a change of the wall clock must
    // not lengthen or cut short a wait.
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&s_changed, &attributes);
    pthread_condattr_destroy(&attributes);
}

void Lock() {
    pthread_once(&s_once, InitCondition);
    pthread_mutex_lock(&s_lock);
}

void Unlock() { pthread_mutex_unlock(&s_lock); }

timespec Deadline(int milliseconds) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_sec += milliseconds / 1000;
    now.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (now.tv_nsec >= 1000000000L) {
        now.tv_sec += 1;
        now.tv_nsec -= 1000000000L;
    }
    return now;
}

// Waits on s_changed (s_lock held); false once the deadline has passed.
bool WaitChange(bool forever, const timespec& deadline) {
    if (forever) {
        pthread_cond_wait(&s_changed, &s_lock);
        return true;
    }
    return pthread_cond_timedwait(&s_changed, &s_lock, &deadline) != ETIMEDOUT;
}

struct Thread {
    pthread_t id;
    ThreadMain main;
    void* argument;
    bool ended;   // under s_lock
    bool closed;  // the handle was closed before the thread ended
};

struct Event {
    bool signalled;  // under s_lock
};

// Threads of StartThread that have not ended (UnloadLeavesState).
std::atomic<int> s_running(0);

void* ThreadStart(void* raw) {
    Thread* thread = static_cast<Thread*>(raw);
    thread->main(thread->argument);
    --s_running;
    Lock();
    thread->ended = true;
    const bool closed = thread->closed;
    pthread_cond_broadcast(&s_changed);
    Unlock();
    if (closed) delete thread;  // detached; nobody else holds it
    return nullptr;
}

}  // namespace

thread_t StartThread(ThreadMain main, void* argument) {
    return StartThreadWithStack(main, argument, 0);
}

thread_t StartThreadWithStack(ThreadMain main, void* argument, std::size_t stack_bytes) {
    if (main == nullptr) return nullptr;
    Thread* thread = new (std::nothrow) Thread();
    if (thread == nullptr) return nullptr;
    thread->main = main;
    thread->argument = argument;
    pthread_once(&s_once, InitCondition);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete thread;
        return nullptr;
    }
    // Below the system's minimum the size is raised to it rather than failing.
    if (stack_bytes != 0)
        pthread_attr_setstacksize(&attributes,
                                  stack_bytes < static_cast<std::size_t>(PTHREAD_STACK_MIN)
                                      ? static_cast<std::size_t>(PTHREAD_STACK_MIN)
                                      : stack_bytes);
    ++s_running;
    const int created = pthread_create(&thread->id, &attributes, ThreadStart, thread);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        --s_running;
        delete thread;
        return nullptr;
    }
    return thread;
}

bool WaitThread(thread_t handle, int milliseconds) {
    Thread* thread = static_cast<Thread*>(handle);
    if (thread == nullptr) return false;
    const bool forever = milliseconds < 0;
    const timespec deadline = Deadline(forever ? 0 : milliseconds);
    Lock();
    while (!thread->ended && WaitChange(forever, deadline)) {
    }
    const bool ended = thread->ended;
    Unlock();
    return ended;
}

void CloseThread(thread_t handle) {
    Thread* thread = static_cast<Thread*>(handle);
    if (thread == nullptr) return;
    Lock();
    const bool ended = thread->ended;
    // Taken under the lock: once closed is set, the thread may end and free
    // its record at any moment after Unlock.
    const pthread_t id = thread->id;
    if (!ended) thread->closed = true;
    Unlock();
    if (ended) {
        pthread_join(id, nullptr);  // it has only its return left
        delete thread;
    } else {
        pthread_detach(id);  // it runs on and frees itself
    }
}

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::gettid()); }

// A shared object's destructors run at exit and at dlclose alike: what tells
// them apart is whether a thread of the library still runs.
bool UnloadLeavesState() { return s_running.load() > 0; }

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

namespace {

// The fair mutex on a pthread mutex and one condition variable per waiter.
struct PosixLock {
    typedef pthread_mutex_t guard_t;
    typedef pthread_cond_t cond_t;
    static void InitGuard(guard_t* g) { pthread_mutex_init(g, nullptr); }
    static void FreeGuard(guard_t* g) { pthread_mutex_destroy(g); }
    static void Enter(guard_t* g) { pthread_mutex_lock(g); }
    static void Leave(guard_t* g) { pthread_mutex_unlock(g); }
    static void InitCond(cond_t* c) { pthread_cond_init(c, nullptr); }
    static void FreeCond(cond_t* c) { pthread_cond_destroy(c); }
    static void Sleep(cond_t* c, guard_t* g) { pthread_cond_wait(c, g); }
    static void Wake(cond_t* c) { pthread_cond_signal(c); }
    // The address of a thread-local byte: unique per living thread, and a
    // read of the thread pointer rather than a system call.
    static std::uintptr_t Self() {
        static OS_THREAD_LOCAL char s_me;
        return reinterpret_cast<std::uintptr_t>(&s_me);
    }
};

typedef FairMutex<PosixLock> Mutex;

}  // namespace

mutex_t NewMutex() { return new (std::nothrow) Mutex(); }

void LockMutex(mutex_t m) {
    if (m) static_cast<Mutex*>(m)->Lock();
}

void UnlockMutex(mutex_t m) {
    if (m) static_cast<Mutex*>(m)->Unlock();
}

void FreeMutex(mutex_t m) { delete static_cast<Mutex*>(m); }

int MutexWaiters(mutex_t m) { return m ? static_cast<int>(static_cast<Mutex*>(m)->Queued()) : 0; }

event_t NewEvent() { return new (std::nothrow) Event(); }

void SignalEvent(event_t e) {
    if (e == nullptr) return;
    Lock();
    static_cast<Event*>(e)->signalled = true;
    pthread_cond_broadcast(&s_changed);
    Unlock();
}

void FreeEvent(event_t e) { delete static_cast<Event*>(e); }

int WaitEvents(const event_t* events, int count, int milliseconds) {
    // The limit of WaitForMultipleObjects (MAXIMUM_WAIT_OBJECTS).
    if (events == nullptr || count <= 0 || count > 64) return kWaitFailed;
    for (int i = 0; i < count; ++i)
        if (events[i] == nullptr) return kWaitFailed;
    const bool forever = milliseconds < 0;
    const timespec deadline = Deadline(forever ? 0 : milliseconds);
    Lock();
    int result = kWaitTimeout;
    for (;;) {
        // The lowest index wins when several are signalled, as on Windows.
        for (int i = 0; i < count && result == kWaitTimeout; ++i) {
            Event* event = static_cast<Event*>(events[i]);
            if (event->signalled) {
                event->signalled = false;
                result = i;
            }
        }
        if (result != kWaitTimeout || !WaitChange(forever, deadline)) break;
    }
    Unlock();
    return result;
}

}  // namespace os
