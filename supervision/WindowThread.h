// The power-event window thread: a hidden top-level window whose class is the
// service name receives the system's power broadcasts and the query before a
// logoff or shutdown.  The window tells the object it serves of a resume from
// sleep through IWindowClient, and knows nothing else of it.
#ifndef SUPERVISION_WINDOWTHREAD_H
#define SUPERVISION_WINDOWTHREAD_H

#include <atomic>

#include <cstdint>

#include "os/os.h"

// What the window asks of the object it serves, on the window thread.
class IWindowClient {
public:
    // The machine resumed from sleep or hibernation: reconnect to the agent
    // and register the event port again.
    virtual void OnResume() = 0;

protected:
    ~IWindowClient() {}
};

// One object's window thread and the two events that pace it: m_stop_event,
// set by the object's destruction, ends the thread; m_window_event, set by
// the window procedure, only wakes its wait early.
class CWindowThread {
public:
    CWindowThread();
    // Stops the thread if that has not happened yet, then frees the events.
    ~CWindowThread();

    // Creates m_stop_event, then m_window_event.  False when either is
    // missing: the thread could then never be told to end.
    bool CreateEvents();
    bool HasEvents() const { return m_stop_event && m_window_event; }
    // The last step of the client's construction: stores the client in
    // s_window_client and starts the thread (s_window_thread), which may call
    // client at once.  Without m_stop_event no thread is started.
    void Start(IWindowClient* client);
    // Sets m_stop_event: the thread ends its wait at once, whatever part of
    // its 100 ms pass it is in.
    void RequestStop();
    // RequestStop, then waits for the thread without a time limit, closes its
    // handle and clears s_window_thread and s_window_client where they name
    // this thread and its client.
    void Stop();

private:
    CWindowThread(const CWindowThread&);
    CWindowThread& operator=(const CWindowThread&);

    static unsigned OS_CALLBACK WndThreadStart(void* argument);
    // The window procedure of the class; it runs on the thread that made the
    // window, and finds that thread's object in a thread-local pointer.
    static std::intptr_t OS_CALLBACK WndProc(os::window_t window, unsigned message,
                                             std::uintptr_t wparam, std::intptr_t lparam);
    static std::intptr_t HandleMessage(os::window_t window, unsigned message, std::uintptr_t wparam,
                                       std::intptr_t lparam);
    void Act(int action);  // a WindowAction of the message tables

    IWindowClient* m_client;
    os::event_t m_stop_event;
    os::event_t m_window_event;
    os::event_t m_events[2];  // m_stop_event first: the set the thread waits on
    // This object's own thread: Stop waits for it even when a later client
    // object has taken over s_window_thread.
    os::thread_t m_thread;
};

// The most recent client's window thread and the client; one client object
// per process has a working window (a later one's class registration fails).
extern std::atomic<IWindowClient*> s_window_client;
extern std::atomic<os::thread_t> s_window_thread;

#endif  // SUPERVISION_WINDOWTHREAD_H
