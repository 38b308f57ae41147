// There is no debugger output channel on POSIX; standard error is the
// nearest place a developer watching the process will look.  Each message
// is one line there (OutputDebugString's messages need no line end of their
// own, a terminal does), written in one piece so that the messages of two
// threads never mix.
#include "os/os.h"
#include "os/posix/internal.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace os {
namespace posix {
std::atomic<DebuggerLineSink> g_debugger_sink(nullptr);
}  // namespace posix

namespace {

void WriteLine(const char* text) {
    const std::size_t length = std::strlen(text);
    const bool ended = length > 0 && text[length - 1] == '\n';
    char small[512];
    char* line = length + 2 <= sizeof small ? small : new (std::nothrow) char[length + 2];
    if (line == nullptr) return;
    std::memcpy(line, text, length);
    std::size_t size = length;
    if (!ended) line[size++] = '\n';
    line[size] = 0;
    const posix::DebuggerLineSink sink = posix::g_debugger_sink.load();
    if (sink != nullptr)
        sink(line);
    else
        std::fwrite(line, 1, size, stderr);
    if (line != small) delete[] line;
}

}  // namespace

void DebuggerOutput(const char* text) {
    if (text == nullptr) return;
    WriteLine(text);
}

void DebuggerOutputW(const wchar* text) {
    if (text == nullptr) return;
    const int size = Utf16ToUtf8(text, -1, nullptr, 0);
    if (size <= 0) return;
    char* narrow = new (std::nothrow) char[static_cast<std::size_t>(size)];
    if (narrow == nullptr) return;
    if (Utf16ToUtf8(text, -1, narrow, size) > 0) WriteLine(narrow);
    delete[] narrow;
}

void ShowErrorBox(const char* text, const char* caption) {
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
}

}  // namespace os
