// There is no debugger output channel on POSIX; standard error is the
// nearest place a developer watching the process will look.
#include "os/os.h"

#include <cstdio>
#include <new>

namespace os {

void DebuggerOutput(const char* text) {
    if (text == nullptr) return;
    std::fputs(text, stderr);
}

void DebuggerOutputW(const wchar* text) {
    if (text == nullptr) return;
    const int size = Utf16ToUtf8(text, -1, nullptr, 0);
    if (size <= 0) return;
    char* narrow = new (std::nothrow) char[static_cast<std::size_t>(size)];
    if (narrow == nullptr) return;
    if (Utf16ToUtf8(text, -1, narrow, size) > 0) std::fputs(narrow, stderr);
    delete[] narrow;
}

void ShowErrorBox(const char* text, const char* caption) {
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
}

}  // namespace os
