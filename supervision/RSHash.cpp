#include "supervision/RSHash.h"

#include <cstdint>

int RSHash(const char* data, int length) {
    std::uint32_t h = 0;
    std::uint32_t a = 63689;
    for (int i = 0; data != nullptr && i < length; ++i) {
        // The byte is widened with its sign: 0x80..0xFF add -128..-1, which
        // in wrapping unsigned arithmetic is the two's-complement value.
        const std::int32_t s = static_cast<signed char>(data[i]);
        h = h * a + static_cast<std::uint32_t>(s);
        a *= 378551u;
    }
    return static_cast<int>(h & 0x7FFFFFFFu);
}
