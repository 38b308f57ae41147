#include "common/Text.h"

#include <cstring>
#include <vector>

std::string ToUtf8(const os::wchar* text) {
    std::string out;
    if (!text || !text[0]) return out;
    int length = static_cast<int>(os::WideLength(text));
    int needed = os::Utf16ToUtf8(text, length, 0, 0);
    if (needed <= 0) return out;
    out.resize(static_cast<std::size_t>(needed));
    int written = os::Utf16ToUtf8(text, length, &out[0], needed);
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

bool ToUtf8Bounded(const os::wchar* text, char* out, int capacity) {
    if (capacity <= 0) return false;
    out[0] = 0;
    if (!text) return false;
    int written = os::Utf16ToUtf8(text, -1, out, capacity);
    if (written <= 0) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool ToUtf16Bounded(const char* text, int length, os::wchar* out, int capacity) {
    if (capacity <= 0) return false;
    out[0] = 0;
    if (!text) return false;
    // A zero-terminated text is converted without its terminator, which is
    // written here: with length -1 Wine's conversion of a text that ends in
    // a cut-short lead byte ("abc\xE2") succeeds without one.
    if (length < 0) length = static_cast<int>(std::strlen(text));
    if (length == 0) return true;
    int written = os::Utf8ToUtf16(text, length, out, capacity - 1);
    if (written <= 0) {
        out[0] = 0;
        return false;
    }
    out[written] = 0;
    return true;
}

wstring_t ToUtf16(const char* text, int length) {
    wstring_t out;
    if (!text) return out;
    if (length < 0) {
        length = 0;
        while (text[length]) ++length;
    }
    if (length == 0) return out;
    int needed = os::Utf8ToUtf16(text, length, 0, 0);
    if (needed <= 0) return out;
    out.resize(static_cast<std::size_t>(needed));
    int written = os::Utf8ToUtf16(text, length, &out[0], needed);
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

// A UTF-8 text never needs more UTF-16 units than it has bytes: every
// sequence of n bytes gives at most n units (a 4-byte sequence 2, a
// malformed byte one U+FFFD), so one pass into `length` units suffices.
void ToUtf16Into(const char* text, int length, wstring_t* out) {
    if (!text || length <= 0) {
        out->clear();
        return;
    }
    out->resize(static_cast<std::size_t>(length));
    os::wchar* units = &(*out)[0];
    // Folder names are mostly ASCII: a leading run of it is widened here.
    // An ASCII byte is a whole character in any UTF-8 text, so the rest
    // converts alike on its own.
    int ascii = 0;
    while (ascii < length && static_cast<unsigned char>(text[ascii]) < 0x80) {
        units[ascii] = static_cast<os::wchar>(text[ascii]);
        ++ascii;
    }
    int written = 0;
    if (ascii < length) {
        written = os::Utf8ToUtf16(text + ascii, length - ascii, units + ascii, length - ascii);
        if (written < 0) written = 0;
    }
    out->resize(static_cast<std::size_t>(ascii + written));
}
