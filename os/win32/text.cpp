// The system's own conversions: MultiByteToWideChar and WideCharToMultiByte
// with flags 0, so invalid input is replaced rather than refused.
#include <windows.h>

#include "os/os.h"
#include "os/win32/zero_scan.inc"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace os {

std::size_t WideLength(const wchar* text) { return text ? std::wcslen(text) : 0; }

// Sixteen bytes at a time where the processor has SSE2 (asked once), else
// eight (zero_scan.inc).
namespace {
const bool kHasSse2 = ::IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0;
}  // namespace

const char* FindZeroByte(const char* text, std::size_t length) {
    return kHasSse2 ? zero_scan::InBlocks(text, length) : zero_scan::InWords(text, length);
}

// A result that does not fit fails as a whole and leaves `out` as it was.
// The system's own answer to a buffer too small is not enough for that: Wine
// writes the high half of a pair that does not fit and counts it.  So the
// size needed is asked for first, unless the buffer holds as many units as
// the input has bytes (no UTF-8 text needs more).
int Utf8ToUtf16(const char* in, int length, wchar* out, int capacity) {
    if (length < 0) length = -1;
    if (capacity > 0 && (length < 0 || capacity < length)) {
        const int needed = ::MultiByteToWideChar(CP_UTF8, 0, in, length, nullptr, 0);
        if (needed <= 0) return 0;
        if (needed > capacity) {
            ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
    }
    return ::MultiByteToWideChar(CP_UTF8, 0, in, length, out, capacity);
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
