// UTF-8 <-> UTF-16 with the results of MultiByteToWideChar and
// WideCharToMultiByte (CP_UTF8, flags 0) on current Windows:
// - an ill-formed UTF-8 sequence becomes U+FFFD once per maximal subpart:
//   the longest start of a well-formed sequence counts as one, and a byte
//   that cannot start or continue one counts alone.  So a sequence cut
//   short (E2 82) gives one U+FFFD, an overlong C0 AF two, an encoded
//   surrogate ED A0 80 three, F5 80 80 80 (above U+10FFFF) four;
// - a UTF-16 surrogate without its partner becomes U+FFFD (EF BF BD).
#include "os/os.h"

#include <cstring>

namespace os {

const char* FindZeroByte(const char* text, std::size_t length) {
    return static_cast<const char*>(std::memchr(text, 0, length));
}

namespace {

const std::uint32_t kReplacement = 0xFFFD;

// The bounds of the second byte after a lead byte; later continuation bytes
// are always 80..BF.  Returns the sequence length, 0 for a byte that cannot
// lead.
int LeadInfo(unsigned char lead, unsigned char* low, unsigned char* high) {
    *low = 0x80;
    *high = 0xBF;
    if (lead < 0x80) return 1;
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) {
        if (lead == 0xE0) *low = 0xA0;   // no overlongs
        if (lead == 0xED) *high = 0x9F;  // no surrogates
        return 3;
    }
    if (lead < 0xF5) {
        if (lead == 0xF0) *low = 0x90;   // no overlongs
        if (lead == 0xF4) *high = 0x8F;  // nothing above U+10FFFF
        return 4;
    }
    return 0;
}

// Takes one code point (or U+FFFD for one maximal subpart) from in[0..length)
// and returns the bytes it used (at least 1).
int DecodeUtf8(const unsigned char* in, int length, std::uint32_t* code) {
    unsigned char low, high;
    const int size = LeadInfo(in[0], &low, &high);
    if (size == 1) {
        *code = in[0];
        return 1;
    }
    *code = kReplacement;
    if (size == 0) return 1;
    std::uint32_t value = in[0] & (0xFF >> (size + 1));
    for (int i = 1; i < size; ++i) {
        if (i >= length || in[i] < low || in[i] > high) return i;
        value = (value << 6) | (in[i] & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    *code = value;
    return size;
}

// Counts output units and writes those that fit; the caller fails the whole
// conversion when the count passes the capacity.
template <typename Unit>
struct Writer {
    Unit* out;
    int capacity;
    int count;
    void Put(std::uint32_t unit) {
        if (count < capacity) out[count] = static_cast<Unit>(unit);
        ++count;
    }
};

bool BadArguments(const void* in, int length, const void* out, int capacity) {
    return in == nullptr || length == 0 || capacity < 0 || (out == nullptr && capacity > 0);
}

template <typename Unit>
int Finish(const Writer<Unit>& writer, int capacity) {
    if (capacity == 0) return writer.count;  // the size needed
    return writer.count > capacity ? 0 : writer.count;
}

}  // namespace

std::size_t WideLength(const wchar* text) {
    std::size_t length = 0;
    if (text)
        while (text[length] != 0) ++length;
    return length;
}

int Utf8ToUtf16(const char* in, int length, wchar* out, int capacity) {
    if (BadArguments(in, length, out, capacity)) return 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(in);
    int total = length;
    if (length < 0) {
        total = 0;
        while (bytes[total] != 0) ++total;
        ++total;  // the terminator is converted too
    }
    Writer<wchar> writer = {out, capacity, 0};
    for (int i = 0; i < total;) {
        std::uint32_t code;
        i += DecodeUtf8(bytes + i, total - i, &code);
        if (code >= 0x10000) {
            code -= 0x10000;
            writer.Put(0xD800 | (code >> 10));
            writer.Put(0xDC00 | (code & 0x3FF));
        } else {
            writer.Put(code);
        }
    }
    return Finish(writer, capacity);
}

int Utf16ToUtf8(const wchar* in, int length, char* out, int capacity) {
    if (BadArguments(in, length, out, capacity)) return 0;
    const int total = length < 0 ? static_cast<int>(WideLength(in)) + 1 : length;
    Writer<char> writer = {out, capacity, 0};
    for (int i = 0; i < total; ++i) {
        std::uint32_t code = static_cast<std::uint16_t>(in[i]);
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < total &&
            static_cast<std::uint16_t>(in[i + 1]) >= 0xDC00 &&
            static_cast<std::uint16_t>(in[i + 1]) <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) +
                   (static_cast<std::uint16_t>(in[i + 1]) - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = kReplacement;  // a lone or reversed surrogate
        }
        if (code < 0x80) {
            writer.Put(code);
        } else if (code < 0x800) {
            writer.Put(0xC0 | (code >> 6));
            writer.Put(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            writer.Put(0xE0 | (code >> 12));
            writer.Put(0x80 | ((code >> 6) & 0x3F));
            writer.Put(0x80 | (code & 0x3F));
        } else {
            writer.Put(0xF0 | (code >> 18));
            writer.Put(0x80 | ((code >> 12) & 0x3F));
            writer.Put(0x80 | ((code >> 6) & 0x3F));
            writer.Put(0x80 | (code & 0x3F));
        }
    }
    return Finish(writer, capacity);
}

int Utf16ToAnsi(const wchar* in, int length, char* out, int capacity) {
    // The narrow code page of a POSIX system is taken to be UTF-8.
    return Utf16ToUtf8(in, length, out, capacity);
}

}  // namespace os
