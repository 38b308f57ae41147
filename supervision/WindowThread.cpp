// The power-event window thread: a hidden top-level window whose class is the
// service name receives the system's power broadcasts and the query before a
// logoff or shutdown.  On resume from sleep the connection to the agent is
// made anew and the client's event port registered again.
//
// On Linux no system message reaches the window: power events come in
// through os::SendToWindowClass, on the same path as on Windows.
#include <cstdio>

#include "client/ClientMediaServer.h"
#include "log/DebugLog.h"
#include "supervision/CommonSettings.h"

CClientMediaServer* s_window_client = 0;
os::thread_t s_window_thread = 0;

namespace {

// One wait of the loop; the thread pumps one message after each.
const int kWindowPassMs = 100;
// "%s Window" of a service name of up to 2047 characters; a longer title is
// cut, which only the window's caption would show.
const int kTitleSize = 2049;

// The object served by the window of this thread.  The window procedure runs
// only on the thread that created the window, so each window thread finds
// its own client even when a later client object has taken over
// s_window_client (whose class registration then fails, so that the later
// object has no window of its own).
thread_local CClientMediaServer* t_window_client = 0;

enum WindowAction {
    kNoAction,
    kSignal,  // wake the window thread early through m_window_event
    kReset    // ResetConnection(false): reconnect and register again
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

void Act(WindowAction action) {
    CClientMediaServer* client = t_window_client;
    if (!client) return;
    if (action == kSignal && client->m_window_event) os::SignalEvent(client->m_window_event);
    if (action == kReset) client->ResetConnection(false);
}

std::intptr_t HandleMessage(os::window_t window, unsigned message, std::uintptr_t wparam,
                            std::intptr_t lparam) {
    if (message == os::kWmPowerBroadcast) {
        for (const PowerRow& row : kPowerEvents) {
            if (row.event != wparam) continue;
            DebugLog("%s", row.line);
            Act(row.action);
            break;
        }
        return 0;
    }
    for (const MessageRow& row : kMessages) {
        if (row.message != message) continue;
        DebugLog("%s", row.line);
        Act(row.action);
        return row.result;
    }
    return os::DefaultWindowProc(window, message, wparam, lparam);
}

// The system calls this through its own frames, which an exception must not
// cross: one (out of memory in a reset) ends here, the message counts as
// handled and the window goes on.
std::intptr_t OS_CALLBACK WndProc(os::window_t window, unsigned message, std::uintptr_t wparam,
                                  std::intptr_t lparam) {
    try {
        return HandleMessage(window, message, wparam, lparam);
    } catch (...) {
        return 0;
    }
}

unsigned OS_CALLBACK WndThreadStart(void* argument) {
    CClientMediaServer* client = static_cast<CClientMediaServer*>(argument);
    if (!client) return 0;
    t_window_client = client;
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
        if (os::WaitEvents(client->m_events, 2, kWindowPassMs) == 0) break;
        os::PumpOneMessage();
    }
    DebugLog("[OVRUDidado][WndThreadStart] Terminate event!");
    os::DestroyHiddenWindow(window);
    os::UnregisterWindowClass(class_name);
    return 0;
}

}  // namespace

// Closing the old socket at a reset: the connection is closed under
// m_request_mutex, where no exchange can be using it, and the registration
// always goes out on a new connection.  When no port is registered the socket
// is left to the next exchange, whose ConnectToAgent closes it before
// connecting, so that the reset never waits for a host's exchange then.
void CClientMediaServer::ResetConnection(bool connected) {
    DebugLog("[WndProc][CClientMediaServer] ResetConnection Enter");
    m_connected = connected;
    const int port = m_event_port.load();
    if (port <= 0) return;
    bool reached = false;
    {
        RequestLock lock(*this);
        DebugLog("[WndProc][CClientMediaServer] ResetConnection m_event_port:%d", port);
        if (!connected) CloseConnection();
        reached = ConnectToAgent();
        if (reached) {
            // Neither the send nor the reply is examined: a failure shows at
            // the next exchange, which reconnects.
            Transact(kReqSetEventHandler, port);
        } else {
            DebugLog("[WndProc][CClientMediaServer] ResetConnection ConnectToAgent() fail");
        }
    }
    if (!reached) {
        // ConnectToAgent has asked for a restart already; this asks again.
        RestartMediaServer();
        return;
    }
    DebugLog("[WndProc][CClientMediaServer] ResetConnection Leave");
}

// The last step of construction.  Without m_stop_event the thread could never
// be told to end, so none is started.
void StartWindowThread(CClientMediaServer* client) {
    s_window_client = client;
    if (!client || !client->m_stop_event) return;
    client->m_window_thread = os::StartThread(WndThreadStart, client);
    s_window_thread = client->m_window_thread;
}

// From the destructor: the signal ends the thread's wait at once, whatever
// part of its 100 ms pass it is in.
void StopWindowThread(CClientMediaServer* client) {
    if (!client) return;
    if (client->m_stop_event) os::SignalEvent(client->m_stop_event);
    if (client->m_window_thread) {
        os::WaitThread(client->m_window_thread, -1);
        os::CloseThread(client->m_window_thread);
        if (s_window_thread == client->m_window_thread) s_window_thread = 0;
        client->m_window_thread = 0;
    }
    if (s_window_client == client) s_window_client = 0;
}
