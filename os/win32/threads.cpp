// Threads and auto-reset events as Win32 kernel objects; unnamed mutexes
// as the fair mutex of fair_mutex.inc on a critical section.
#include <windows.h>
#include <process.h>

#include "os/os.h"
#include "os/fair_mutex.inc"

namespace os {

thread_t StartThread(ThreadMain main, void* argument) {
    return StartThreadWithStack(main, argument, 0);
}

thread_t StartThreadWithStack(ThreadMain main, void* argument, std::size_t stack_bytes) {
    // Through the C runtime, which sets up its per-thread data.  Not
    // _beginthread: its handle is closed by the runtime when the thread
    // ends, so a wait on it races with the thread's exit and may wait on a
    // closed or reused handle.  _beginthreadex's handle stays valid until
    // CloseThread.
    unsigned id = 0;
    // The size is the stack's reservation, not its first commitment: without
    // the flag it would only commit more of the program's default reserve.
    const unsigned flags = stack_bytes != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
    const std::uintptr_t handle =
        ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), main, argument, flags, &id);
    return reinterpret_cast<thread_t>(handle);
}

bool WaitThread(thread_t thread, int milliseconds) {
    if (thread == nullptr) return false;
    const DWORD wait = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
    return ::WaitForSingleObject(static_cast<HANDLE>(thread), wait) == WAIT_OBJECT_0;
}

void CloseThread(thread_t thread) {
    if (thread) ::CloseHandle(static_cast<HANDLE>(thread));
}

std::uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }

std::uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

namespace {

// The fair mutex on a critical section and one condition variable per
// waiter: no kernel object, and nothing but an atomic operation while nobody
// waits.
struct Win32Lock {
    typedef CRITICAL_SECTION guard_t;
    typedef CONDITION_VARIABLE cond_t;
    static void InitGuard(guard_t* g) { ::InitializeCriticalSection(g); }
    static void FreeGuard(guard_t* g) { ::DeleteCriticalSection(g); }
    static void Enter(guard_t* g) { ::EnterCriticalSection(g); }
    static void Leave(guard_t* g) { ::LeaveCriticalSection(g); }
    static void InitCond(cond_t* c) { ::InitializeConditionVariable(c); }
    static void FreeCond(cond_t*) {}
    static void Sleep(cond_t* c, guard_t* g) { ::SleepConditionVariableCS(c, g, INFINITE); }
    static void Wake(cond_t* c) { ::WakeConditionVariable(c); }
    static std::uintptr_t Self() { return ::GetCurrentThreadId(); }  // never 0
};

typedef FairMutex<Win32Lock> Mutex;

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

event_t NewEvent() { return ::CreateEventW(nullptr, FALSE, FALSE, nullptr); }

void SignalEvent(event_t e) {
    if (e) ::SetEvent(static_cast<HANDLE>(e));
}

void FreeEvent(event_t e) {
    if (e) ::CloseHandle(static_cast<HANDLE>(e));
}

int WaitEvents(const event_t* events, int count, int milliseconds) {
    if (events == nullptr || count <= 0 || count > MAXIMUM_WAIT_OBJECTS) return kWaitFailed;
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    for (int i = 0; i < count; ++i) handles[i] = static_cast<HANDLE>(events[i]);
    const DWORD wait = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
    const DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, wait);
    if (result == WAIT_TIMEOUT) return kWaitTimeout;
    if (result < WAIT_OBJECT_0 + static_cast<DWORD>(count))
        return static_cast<int>(result - WAIT_OBJECT_0);
    return kWaitFailed;
}

}  // namespace os
