// The system's own conversions: MultiByteToWideChar and WideCharToMultiByte
// with flags 0, so invalid input is replaced rather than refused.
#include <windows.h>

#include "os/os.h"

#include <cwchar>

namespace os {

std::size_t WideLength(const wchar* text) { return text ? std::wcslen(text) : 0; }

int Utf8ToUtf16(const char* in, int length, wchar* out, int capacity) {
    return ::MultiByteToWideChar(CP_UTF8, 0, in, length < 0 ? -1 : length, out, capacity);
}

int Utf16ToUtf8(const wchar* in, int length, char* out, int capacity) {
    return ::WideCharToMultiByte(CP_UTF8, 0, in, length < 0 ? -1 : length, out, capacity, nullptr,
                                 nullptr);
}

int Utf16ToAnsi(const wchar* in, int length, char* out, int capacity) {
    return ::WideCharToMultiByte(CP_ACP, 0, in, length < 0 ? -1 : length, out, capacity, nullptr,
                                 nullptr);
}

}  // namespace os
