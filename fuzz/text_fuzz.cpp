// The UTF-8 / UTF-16 conversions, checked against each other and against a
// decoder of this file's own: valid text goes round trip unchanged; invalid
// UTF-8 gives one U+FFFD per maximal subpart (the longest start of a
// well-formed sequence, else one byte); a lone surrogate gives U+FFFD; a
// size query tells the size written; a buffer one unit short fails whole.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "common/Text.h"

namespace {

// Well-formed UTF-8 byte sequences, as the Unicode standard tables them:
// for each lead byte range, the allowed range of each following byte.
struct Form {
    unsigned char lead_low, lead_high;
    int length;
    unsigned char second_low, second_high;
};
const Form kForms[] = {
    {0x00, 0x7F, 1, 0, 0},       {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// Code points of `in`, with 0xFFFD for each maximal subpart.
std::vector<std::uint32_t> Decode(const std::string& in, bool* valid) {
    std::vector<std::uint32_t> out;
    *valid = true;
    std::size_t i = 0;
    while (i < in.size()) {
        const unsigned char lead = static_cast<unsigned char>(in[i]);
        const Form* form = 0;
        for (const Form& f : kForms)
            if (lead >= f.lead_low && lead <= f.lead_high) form = &f;
        if (!form) {
            out.push_back(0xFFFD);
            *valid = false;
            ++i;
            continue;
        }
        std::uint32_t code = form->length == 1 ? lead : lead & (0x7F >> form->length);
        int taken = 1;
        for (; taken < form->length; ++taken) {
            if (i + taken >= in.size()) break;
            const unsigned char b = static_cast<unsigned char>(in[i + taken]);
            const unsigned char low = taken == 1 ? form->second_low : 0x80;
            const unsigned char high = taken == 1 ? form->second_high : 0xBF;
            if (b < low || b > high) break;
            code = code << 6 | (b & 0x3F);
        }
        if (taken < form->length) {
            out.push_back(0xFFFD);
            *valid = false;
        } else {
            out.push_back(code);
        }
        i += static_cast<std::size_t>(taken);
    }
    return out;
}

wstring_t ToUnits(const std::vector<std::uint32_t>& codes) {
    wstring_t out;
    for (std::uint32_t c : codes) {
        if (c >= 0x10000) {
            out.push_back(static_cast<os::wchar>(0xD800 | ((c - 0x10000) >> 10)));
            out.push_back(static_cast<os::wchar>(0xDC00 | ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<os::wchar>(c));
        }
    }
    return out;
}

wstring_t Utf16Of(const std::string& in, int capacity_delta, int* result) {
    const int length = static_cast<int>(in.size());
    const int needed = os::Utf8ToUtf16(in.data(), length, 0, 0);
    std::vector<os::wchar> out(static_cast<std::size_t>(needed > 0 ? needed : 0) + 2, 0x5A5A);
    const int capacity = needed + capacity_delta;
    *result = capacity > 0 ? os::Utf8ToUtf16(in.data(), length, out.data(), capacity) : 0;
    FUZZ_CHECK(out[static_cast<std::size_t>(needed > 0 ? needed : 0) + 1] == 0x5A5A,
               "nothing written past the capacity");
    return wstring_t(out.data(), static_cast<std::size_t>(*result > 0 ? *result : 0));
}

void FuzzFromUtf8(const std::string& in) {
    if (in.empty()) return;
    bool valid;
    const wstring_t expected = ToUnits(Decode(in, &valid));
    int written;
    const wstring_t wide = Utf16Of(in, 0, &written);
    FUZZ_CHECK(written == static_cast<int>(expected.size()),
               "the size query tells what is written");
    FUZZ_CHECK(wide == expected, "U+FFFD once per maximal subpart, every other code point kept");
    if (expected.size() > 1) {
        int short_written;
        Utf16Of(in, -1, &short_written);
        FUZZ_CHECK(short_written == 0, "a result that does not fit fails as a whole");
    }
    // Back to UTF-8: valid text comes back as it was; replaced text comes
    // back as valid UTF-8 with EF BF BD where the replacements were.
    const std::string back = ToUtf8(wide.c_str());
    const std::string text_up_to_zero = in.substr(0, std::strlen(in.c_str()));
    if (valid) FUZZ_CHECK(back == text_up_to_zero, "valid UTF-8 round trip");
    bool back_valid;
    Decode(back, &back_valid);
    FUZZ_CHECK(back_valid, "UTF-16 always converts to valid UTF-8");

    // The bounded form: all or nothing, terminated.
    os::wchar bounded[64];
    const bool fits = ToUtf16Bounded(in.data(), static_cast<int>(in.size()), bounded, 64);
    FUZZ_CHECK(fits == (expected.size() < 64),
               "the bounded conversion fits exactly when the text does");
    FUZZ_CHECK(
        fits ? wstring_t(bounded) == expected.substr(0, os::WideLength(bounded)) : bounded[0] == 0,
        "the bounded conversion is the text, or empty");
}

void FuzzFromUtf16(const wstring_t& in) {
    if (in.empty()) return;
    // The expected code points: pairs joined, a lone surrogate replaced.
    std::vector<std::uint32_t> codes;
    bool valid = true;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const std::uint32_t u = in[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            codes.push_back(0x10000 + ((u - 0xD800) << 10) + (in[i + 1] - 0xDC00u));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            codes.push_back(0xFFFD);
            valid = false;
        } else {
            codes.push_back(u);
        }
    }
    const int length = static_cast<int>(in.size());
    const int needed = os::Utf16ToUtf8(in.data(), length, 0, 0);
    std::string out(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    const int written = needed > 0 ? os::Utf16ToUtf8(in.data(), length, &out[0], needed) : 0;
    FUZZ_CHECK(written == needed && needed > 0, "the size query tells what is written");
    bool out_valid;
    const std::vector<std::uint32_t> decoded = Decode(out, &out_valid);
    FUZZ_CHECK(out_valid, "UTF-16 always converts to valid UTF-8");
    FUZZ_CHECK(decoded == codes, "every code point kept, a lone surrogate as U+FFFD");
    if (valid) {
        int back_written;
        const wstring_t back = Utf16Of(out, 0, &back_written);
        FUZZ_CHECK(back == in, "valid UTF-16 round trip");
    }
    if (needed > 1) {
        std::string small(static_cast<std::size_t>(needed), '\0');
        FUZZ_CHECK(os::Utf16ToUtf8(in.data(), length, &small[0], needed - 1) == 0,
                   "a result that does not fit fails as a whole");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) {
        FuzzFromUtf8(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    } else {
        wstring_t units;
        for (std::size_t i = 1; i + 1 < size; i += 2)
            units.push_back(static_cast<os::wchar>(data[i] | data[i + 1] << 8));
        FuzzFromUtf16(units);
    }
    return 0;
}
