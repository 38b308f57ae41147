#include <windows.h>

#include "os/os.h"

namespace os {

void DebuggerOutput(const char* text) {
    if (text) ::OutputDebugStringA(text);
}

void DebuggerOutputW(const wchar* text) {
    if (text) ::OutputDebugStringW(text);
}

void ShowErrorBox(const char* text, const char* caption) {
    ::MessageBoxA(nullptr, text, caption, MB_OK);
}

}  // namespace os
