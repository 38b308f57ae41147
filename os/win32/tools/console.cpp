// Standard output and error of the programs.  A console takes UTF-16 with
// WriteConsoleW, which shows every character whatever the console's code
// page; a pipe or a file gets the UTF-8 bytes as they are.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "os/tools.h"

namespace os {

namespace {

HANDLE StandardHandle(int stream) {
    return ::GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void WriteStandard(int stream, const std::string& text) {
    std::FILE* file = stream == 2 ? stderr : stdout;
    const HANDLE handle = StandardHandle(stream);
    if (text.empty()) return;
    if (!IsConsole(handle)) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fflush(file);
        return;
    }
    std::fflush(file);  // whatever the C runtime still holds comes first
    // Pieces of at most 16 KiB: consoles refuse very long writes.
    const std::size_t kPiece = 16384;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start + kPiece < text.size() ? start + kPiece : text.size();
        // Never cut inside a UTF-8 sequence: back up to a lead byte.
        while (end < text.size() && end > start &&
               (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        if (end == start) end = start + kPiece < text.size() ? start + kPiece : text.size();
        const int length = static_cast<int>(end - start);
        const int units =
            ::MultiByteToWideChar(CP_UTF8, 0, text.data() + start, length, nullptr, 0);
        if (units > 0) {
            std::vector<wchar_t> wide(static_cast<std::size_t>(units));
            ::MultiByteToWideChar(CP_UTF8, 0, text.data() + start, length, wide.data(), units);
            DWORD written = 0;
            ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(units), &written, nullptr);
        }
        start = end;
    }
}

bool IsTerminal(int stream) { return IsConsole(StandardHandle(stream)); }

}  // namespace os
