/*
 * OVRUDidado/Text.hpp: the host's UTF-16 text type and conversions between
 * it and UTF-8 (included by OVRUDidado.hpp).
 */
#ifndef OVRUDIDADO_TEXT_HPP
#define OVRUDIDADO_TEXT_HPP

#include <cstddef>
#include <string>

#include "OVRUDidado.h"

/* A UTF-16 literal of the host's type: L"..." on Windows, u"..." elsewhere,
 * so that OVRUDIDADO_TEXT("C:\\Music") is a WString on both systems. */
#ifdef _WIN32
#define OVRUDIDADO_TEXT_(text) L##text
#else
#define OVRUDIDADO_TEXT_(text) u##text
#endif
#define OVRUDIDADO_TEXT(text) OVRUDIDADO_TEXT_(text)

namespace OVRUDidado {

/* The host's UTF-16 text: std::wstring on Windows, std::u16string elsewhere. */
using WString = std::basic_string<OV_WCHAR>;

/* UTF-16 to UTF-8.  A lone surrogate becomes U+FFFD. */
inline std::string ToUtf8(const WString& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char16_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            const char32_t low = static_cast<char16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

/* UTF-8 to UTF-16.  A byte that does not begin a well-formed sequence
 * (overlong forms, surrogates and values over U+10FFFF included) becomes
 * U+FFFD, and decoding goes on with the next byte. */
inline WString ToWString(const std::string& text) {
    WString out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t c = 0, least = 0;
        if (b < 0x80) {
            length = 1, c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2, c = b & 0x1F, least = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3, c = b & 0x0F, least = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4, c = b & 0x07, least = 0x10000;
        }
        bool good = length > 0 && i + length <= n;
        for (std::size_t k = 1; good && k < length; ++k) {
            const unsigned char t = static_cast<unsigned char>(text[i + k]);
            good = (t & 0xC0) == 0x80;
            c = (c << 6) | (t & 0x3F);
        }
        if (good && length > 1 && (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            good = false;
        if (!good) {
            out += static_cast<OV_WCHAR>(0xFFFD);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            out += static_cast<OV_WCHAR>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<OV_WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<OV_WCHAR>(c);
        }
        i += length;
    }
    return out;
}

}  // namespace OVRUDidado

#endif /* OVRUDIDADO_TEXT_HPP */
