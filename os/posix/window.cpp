// The hidden window's POSIX counterpart: an in-process table of window
// classes and windows.  A window belongs to the thread that created it;
// PumpOneMessage on that thread delivers the messages that other threads
// sent, and SendToWindowClass blocks the sender until the window procedure
// has answered, as SendMessage does.  Nothing outside the process can reach
// these windows: power events come in through SendToWindowClass (see
// docs/linux-port.md).
#include <strings.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"

namespace os {

namespace {

// RegisterClassEx refuses class names of 256 characters or more.
const std::size_t kMaxClassName = 255;

struct SentMessage {
    unsigned message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
    std::intptr_t result;
    bool done;
};

struct Window {
    std::string class_name;
    WindowProc procedure;
    std::thread::id owner;
    std::deque<SentMessage*> sent;
};

struct WindowClass {
    std::string name;
    WindowProc procedure;
};

// Never destroyed: the window thread of a host that exits without Release
// still pumps while the exit handlers run.
struct WindowState {
    std::mutex lock;
    std::condition_variable answered;  // a sent message was answered or dropped
    std::vector<WindowClass> classes;  // guarded by lock
    std::vector<Window*> windows;      // in creation order; guarded by lock
};
ProcessWide<WindowState> s_state;
std::mutex& s_lock = s_state->lock;
std::condition_variable& s_answered = s_state->answered;
std::vector<WindowClass>& s_classes = s_state->classes;
std::vector<Window*>& s_windows = s_state->windows;

// Class names, like Windows', do not depend on letter case.
bool SameClass(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

WindowClass* FindClass(const char* name) {
    for (WindowClass& window_class : s_classes)
        if (SameClass(window_class.name, name)) return &window_class;
    return nullptr;
}

bool IsWindow(Window* window) {
    for (Window* w : s_windows)
        if (w == window) return true;
    return false;
}

// The next message sent to a window of this thread, or null.
SentMessage* NextSent(std::thread::id self, Window** window) {
    for (Window* w : s_windows) {
        if (w->owner == self && !w->sent.empty()) {
            SentMessage* message = w->sent.front();
            w->sent.pop_front();
            *window = w;
            return message;
        }
    }
    return nullptr;
}

// Calls the procedure for a message taken from the window's queue (outside
// the lock: the procedure may send too) and hands the sender its answer.
void Answer(Window* window, SentMessage* message, std::unique_lock<std::mutex>& hold) {
    const WindowProc procedure = window->procedure;
    hold.unlock();
    const std::intptr_t result =
        procedure(window, message->message, message->wparam, message->lparam);
    hold.lock();
    message->result = result;
    message->done = true;
    s_answered.notify_all();
}

}  // namespace

bool RegisterWindowClass(const char* class_name, WindowProc procedure) {
    if (class_name == nullptr || class_name[0] == 0 || procedure == nullptr ||
        std::char_traits<char>::length(class_name) > kMaxClassName)
        return false;
    try {
        std::lock_guard<std::mutex> hold(s_lock);
        if (FindClass(class_name) != nullptr) return false;  // ERROR_CLASS_ALREADY_EXISTS
        s_classes.push_back(WindowClass{class_name, procedure});
        return true;
    } catch (...) {
        return false;
    }
}

void UnregisterWindowClass(const char* class_name) {
    if (class_name == nullptr) return;
    std::lock_guard<std::mutex> hold(s_lock);
    // As on Windows, a class stays while windows of it exist.
    for (Window* w : s_windows)
        if (SameClass(w->class_name, class_name)) return;
    for (std::size_t i = 0; i < s_classes.size(); ++i) {
        if (SameClass(s_classes[i].name, class_name)) {
            s_classes.erase(s_classes.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

window_t CreateHiddenWindow(const char* class_name, const char* /*title*/) {
    if (class_name == nullptr) return nullptr;
    try {
        std::lock_guard<std::mutex> hold(s_lock);
        const WindowClass* window_class = FindClass(class_name);
        if (window_class == nullptr) return nullptr;
        Window* window = new (std::nothrow) Window;
        if (window == nullptr) return nullptr;
        window->class_name = window_class->name;
        window->procedure = window_class->procedure;
        window->owner = std::this_thread::get_id();
        s_windows.push_back(window);
        return window;
    } catch (...) {
        return nullptr;
    }
}

void DestroyHiddenWindow(window_t handle) {
    Window* window = static_cast<Window*>(handle);
    WindowProc procedure;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        // DestroyWindow works only on the thread that owns the window.
        if (window == nullptr || !IsWindow(window) || window->owner != std::this_thread::get_id())
            return;
        procedure = window->procedure;
    }
    procedure(window, kWmDestroy, 0, 0);  // while the window still exists, as on Windows
    std::lock_guard<std::mutex> hold(s_lock);
    for (std::size_t i = 0; i < s_windows.size(); ++i) {
        if (s_windows[i] == window) {
            s_windows.erase(s_windows.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    // Senders still waiting get 0, as SendMessage returns for a window that
    // went away.
    for (SentMessage* message : window->sent) {
        message->result = 0;
        message->done = true;
    }
    s_answered.notify_all();
    delete window;
}

bool PumpOneMessage() {
    const std::thread::id self = std::this_thread::get_id();
    bool delivered = false;
    std::unique_lock<std::mutex> hold(s_lock);
    Window* window = nullptr;
    while (SentMessage* message = NextSent(self, &window)) {
        Answer(window, message, hold);
        delivered = true;
    }
    return delivered;
}

std::intptr_t DefaultWindowProc(window_t, unsigned, std::uintptr_t, std::intptr_t) { return 0; }

std::intptr_t SendToWindowClass(const char* class_name, unsigned message, std::uintptr_t wparam,
                                std::intptr_t lparam, bool* found) {
    if (found != nullptr) *found = false;
    if (class_name == nullptr) return 0;
    try {
        std::unique_lock<std::mutex> hold(s_lock);
        // FindWindow: the most recent top-level window of the class.
        Window* window = nullptr;
        for (Window* w : s_windows)
            if (SameClass(w->class_name, class_name)) window = w;
        if (window == nullptr) return 0;
        if (found != nullptr) *found = true;
        if (window->owner == std::this_thread::get_id()) {
            // The owner's own send is a direct call of the procedure.
            const WindowProc procedure = window->procedure;
            hold.unlock();
            return procedure(window, message, wparam, lparam);
        }
        SentMessage sent = {message, wparam, lparam, 0, false};
        window->sent.push_back(&sent);
        s_answered.notify_all();
        // While it waits, the sender answers what is sent to its own windows,
        // as SendMessage does: two window threads sending to each other
        // would otherwise wait for ever.
        const std::thread::id self = std::this_thread::get_id();
        while (!sent.done) {
            Window* own = nullptr;
            if (SentMessage* incoming = NextSent(self, &own)) {
                Answer(own, incoming, hold);
                continue;
            }
            s_answered.wait(hold);
        }
        return sent.result;
    } catch (...) {
        return 0;
    }
}

}  // namespace os
