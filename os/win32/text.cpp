// The system's own conversions: MultiByteToWideChar and WideCharToMultiByte
// with flags 0, so invalid input is replaced rather than refused.
#include <windows.h>
#include <emmintrin.h>

#include "os/os.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace os {

std::size_t WideLength(const wchar* text) { return text ? std::wcslen(text) : 0; }

// Sixteen bytes at a time where the processor has SSE2 (asked once), else
// eight: the C runtime's memchr (msvcrt's, and Wine's in its place) goes
// byte by byte, eight times slower over a megabyte.  The build's baseline is
// the i686 without SSE2, so only the one function is compiled for it.  A
// word has a zero byte exactly when (v - 0x01..01) & ~v & 0x80..80 is not 0;
// which byte it is, the loop after it finds.
#if defined(__GNUC__)
#define OVMS_SSE2 __attribute__((target("sse2")))
#else
#define OVMS_SSE2
#endif

namespace {

OVMS_SSE2 std::size_t ZeroFreeBlocks(const char* text, std::size_t length) {
    const __m128i zero = _mm_setzero_si128();
    std::size_t at = 0;
    for (; at + 16 <= length; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero)) != 0) break;
    }
    return at;
}

std::size_t ZeroFreeWords(const char* text, std::size_t length) {
    const std::uint64_t ones = 0x0101010101010101ULL;
    const std::uint64_t highs = 0x8080808080808080ULL;
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= length; at += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, text + at, sizeof word);
        if (((word - ones) & ~word & highs) != 0) break;
    }
    return at;
}

const bool kHasSse2 = ::IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0;

}  // namespace

const char* FindZeroByte(const char* text, std::size_t length) {
    std::size_t at = kHasSse2 ? ZeroFreeBlocks(text, length) : ZeroFreeWords(text, length);
    for (; at < length; ++at)
        if (text[at] == 0) return text + at;
    return nullptr;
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
