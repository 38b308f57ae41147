// The hidden window: a narrow-character class and window, a UTF-16 message
// pump and the UTF-16 default processing.
#include <windows.h>

#include "os/os.h"

namespace os {

namespace {

// WindowProc and WNDPROC differ only in how they spell the pointer-sized
// integers (intptr_t against LONG_PTR); the call is the same.  The cast goes
// through a generic function pointer, which draws no warning.
WNDPROC AsWndProc(WindowProc procedure) {
    return reinterpret_cast<WNDPROC>(reinterpret_cast<void (*)()>(procedure));
}

}  // namespace

bool RegisterWindowClass(const char* class_name, WindowProc procedure) {
    WNDCLASSEXA window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_NOCLOSE;
    window_class.lpfnWndProc = AsWndProc(procedure);
    window_class.hInstance = nullptr;
    window_class.lpszClassName = class_name;
    return ::RegisterClassExA(&window_class) != 0;
}

void UnregisterWindowClass(const char* class_name) { ::UnregisterClassA(class_name, nullptr); }

window_t CreateHiddenWindow(const char* class_name, const char* title) {
    // Style 0: an overlapped top-level window that is never shown; not a
    // message-only window, which would miss the broadcasts.
    return ::CreateWindowExA(0, class_name, title, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
}

void DestroyHiddenWindow(window_t window) {
    if (window != nullptr) ::DestroyWindow(static_cast<HWND>(window));
}

bool PumpOneMessage() {
    MSG message;
    if (!::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) return false;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
    return true;
}

std::intptr_t DefaultWindowProc(window_t window, unsigned message, std::uintptr_t wparam,
                                std::intptr_t lparam) {
    return ::DefWindowProcW(static_cast<HWND>(window), message, wparam, lparam);
}

std::intptr_t SendToWindowClass(const char* class_name, unsigned message, std::uintptr_t wparam,
                                std::intptr_t lparam, bool* found) {
    HWND window = ::FindWindowA(class_name, nullptr);
    if (found != nullptr) *found = window != nullptr;
    if (window == nullptr) return 0;
    return ::SendMessageW(window, message, wparam, lparam);
}

}  // namespace os
