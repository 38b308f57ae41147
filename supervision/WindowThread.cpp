// The power-event window thread.  On resume from sleep the window tells its
// client, which makes the connection to the agent anew and registers its
// event port again.
//
// On Linux no system message reaches the window: power events come in
// through os::SendToWindowClass, on the same path as on Windows.
#include "supervision/WindowThread.h"

#include <cstdio>

#include "log/DebugLog.h"
#include "supervision/CommonSettings.h"

std::atomic<IWindowClient*> s_window_client(nullptr);
std::atomic<os::thread_t> s_window_thread(nullptr);

namespace {

// One wait of the loop; the thread pumps one message after each.
const int kWindowPassMs = 100;
// "%s Window" of a service name of up to 2047 characters; a longer title is
// cut, which only the window's caption would show.
const int kTitleSize = 2049;

// The window thread of this thread.  The window procedure runs only on the
// thread that created the window, so each window thread finds its own
// object even when a later client object has taken over s_window_client
// (whose class registration then fails, so that the later object has no
// window of its own).
OS_THREAD_LOCAL CWindowThread* t_window_thread = 0;

enum WindowAction {
    kNoAction,
    kSignal,  // wake the window thread early through m_window_event
    kReset    // the client's OnResume: reconnect and register again
};

struct MessageRow {
    unsigned message;
    const char* line;
    WindowAction action;
    std::intptr_t result;
};

// The messages the window handles; every other one gets the default
// processing.  WM_CLOSE does not destroy the window.
const MessageRow kMessages[] = {
    {os::kWmQueryEndSession, "[WndProc] WM_QUERYENDSESSION", kSignal, 1},  // logoff may go ahead
    {os::kWmDestroy, "[WndProc] WM_DESTROY", kSignal, 0},
    {os::kWmClose, "[WndProc] WM_CLOSE", kSignal, 0},
};

struct PowerRow {
    std::uintptr_t event;
    const char* line;
    WindowAction action;
};

// Power events of WM_POWERBROADCAST by the word parameter; any other value is
// neither logged nor acted on.
const PowerRow kPowerEvents[] = {
    {0, "[WndProc] WM_POWERBROADCAST :PBT_APMQUERYSUSPEND!!", kSignal},
    {2, "[WndProc] WM_POWERBROADCAST :PBT_APMQUERYSUSPENDFAILED!!", kNoAction},
    {4, "[WndProc] WM_POWERBROADCAST :PBT_APMSUSPEND!!", kSignal},
    {6, "[WndProc] WM_POWERBROADCAST :PBT_APMRESUMECRITICAL!!", kReset},
    {7, "[WndProc] WM_POWERBROADCAST :PBT_APMRESUMESUSPEND!!", kReset},
    {9, "[WndProc] WM_POWERBROADCAST :PBT_APMBATTERYLOW!!", kNoAction},
    {10, "[WndProc] WM_POWERBROADCAST :PBT_APMPOWERSTATUSCHANGE!!", kNoAction},
    {11, "[WndProc] WM_POWERBROADCAST :PBT_APMOEMEVENT!!", kNoAction},
    {18, "[WndProc] WM_POWERBROADCAST :PBT_APMRESUMEAUTOMATIC!!", kReset},
};

}  // namespace

CWindowThread::CWindowThread() : m_client(0), m_stop_event(0), m_window_event(0), m_thread(0) {
    m_events[0] = m_events[1] = 0;
}

CWindowThread::~CWindowThread() {
    Stop();
    os::FreeEvent(m_stop_event);
    os::FreeEvent(m_window_event);
    m_stop_event = m_window_event = 0;
    m_events[0] = m_events[1] = 0;
}

bool CWindowThread::CreateEvents() {
    m_stop_event = os::NewEvent();
    m_window_event = os::NewEvent();
    m_events[0] = m_stop_event;
    m_events[1] = m_window_event;
    return HasEvents();
}

void CWindowThread::Act(int action) {
    if (action == kSignal && m_window_event) os::SignalEvent(m_window_event);
    if (action == kReset && m_client) m_client->OnResume();
}

std::intptr_t CWindowThread::HandleMessage(os::window_t window, unsigned message,
                                           std::uintptr_t wparam, std::intptr_t lparam) {
    CWindowThread* self = t_window_thread;
    if (message == os::kWmPowerBroadcast) {
        for (const PowerRow& row : kPowerEvents) {
            if (row.event != wparam) continue;
            DebugLog("%s", row.line);
            if (self) self->Act(row.action);
            break;
        }
        return 0;
    }
    for (const MessageRow& row : kMessages) {
        if (row.message != message) continue;
        DebugLog("%s", row.line);
        if (self) self->Act(row.action);
        return row.result;
    }
    return os::DefaultWindowProc(window, message, wparam, lparam);
}

// The system calls this through its own frames, which an exception must not
// cross: one (out of memory in a reset) ends here, the message counts as
// handled and the window goes on.
std::intptr_t OS_CALLBACK CWindowThread::WndProc(os::window_t window, unsigned message,
                                                 std::uintptr_t wparam, std::intptr_t lparam) {
    try {
        return HandleMessage(window, message, wparam, lparam);
    } catch (...) {
        return 0;
    }
}

unsigned OS_CALLBACK CWindowThread::WndThreadStart(void* argument) {
    CWindowThread* self = static_cast<CWindowThread*>(argument);
    if (!self) return 0;
    t_window_thread = self;
    char class_name[kServiceNameSize];
    ReadServiceName(class_name, sizeof class_name);
    char title[kTitleSize];
    if (std::snprintf(title, sizeof title, "%s Window", class_name) < 0) title[0] = 0;
    // A failure here (a class of that name exists already, a name too long
    // for a class) ends the thread silently: power events are then not
    // handled, everything else works.
    if (!os::RegisterWindowClass(class_name, WndProc)) return 0;
    os::window_t window = os::CreateHiddenWindow(class_name, title);
    if (!window) return 0;
    for (;;) {
        // m_stop_event comes first: destruction ends the wait at once.
        if (os::WaitEvents(self->m_events, 2, kWindowPassMs) == 0) break;
        os::PumpOneMessage();
    }
    DebugLog("[OVRUDidado][WndThreadStart] Terminate event!");
    os::DestroyHiddenWindow(window);
    os::UnregisterWindowClass(class_name);
    return 0;
}

void CWindowThread::Start(IWindowClient* client) {
    m_client = client;
    s_window_client = client;
    if (!client || !m_stop_event) return;
    m_thread = os::StartThread(WndThreadStart, this);
    s_window_thread = m_thread;
}

void CWindowThread::RequestStop() {
    if (m_stop_event) os::SignalEvent(m_stop_event);
}

void CWindowThread::Stop() {
    RequestStop();
    if (m_thread) {
        os::WaitThread(m_thread, -1);
        os::CloseThread(m_thread);
        os::thread_t mine = m_thread;
        s_window_thread.compare_exchange_strong(mine, nullptr);
        m_thread = 0;
    }
    // A client object that ends on its own event thread (Release from the
    // host's handler) may do so while the host creates the next one.
    IWindowClient* mine = m_client;
    if (mine) s_window_client.compare_exchange_strong(mine, nullptr);
    m_client = 0;
}
