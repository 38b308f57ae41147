/*
 * Makes text printable by copying well-formed UTF-8 and writing control characters and stray bytes
 * as hexadecimal escapes. EscapeControls walks the text once and asks SequenceLength how many
 * bytes belong together at each byte outside ASCII.
 */
#include "tools/common/Escape.h"

namespace tools {

namespace {

void AppendByte(std::string* out, unsigned char byte) {
    static const char kDigits[] = "0123456789abcdef";
    *out += "\\x";
    *out += kDigits[byte >> 4];
    *out += kDigits[byte & 15];
}

// The length of the well-formed UTF-8 sequence at text[i], 0 if none.
std::size_t SequenceLength(const std::string& text, std::size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    // Narrowing the second byte is enough to rule out bad values without decoding: below E0 A0 or
    // F0 90 the form is overlong, above F4 8F it passes U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char byte = static_cast<unsigned char>(text[i + k]);
        if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

}  // namespace

std::string EscapeControls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            AppendByte(&out, byte);
            ++i;
        } else if (byte < 0x80) {
            out += text[i++];
        } else {
            const std::size_t length = SequenceLength(text, i);
            // U+0080 to U+009F are encoded as C2 80 to C2 9F. The length test comes first, so
            // text[i + 1] exists when it is read.
            const bool c1 =
                length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
            if (length == 0 || c1) {
                // C2 9B is written as \xc2\x9b, both bytes at once; a malformed byte goes alone,
                // and the next one is judged afresh.
                const std::size_t count = c1 ? 2 : 1;
                for (std::size_t k = 0; k < count; ++k)
                    AppendByte(&out, static_cast<unsigned char>(text[i + k]));
                i += count;
            } else {
                out.append(text, i, length);
                i += length;
            }
        }
    }
    return out;
}

}  // namespace tools
