// The list splitting of the folder queries and the client-port list edits,
// on arbitrary texts, checked against what each function promises.
//
// Input: a selector byte, then the texts (FuzzedDataProvider).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "client/ListStorage.h"
#include "client/events/ClientPortList.h"

namespace {

void FuzzSplitLines(const std::string& body) {
    LineSpan lines[kListCapacity];
    const int count = SplitLines(body.data(), body.size(), lines, kListCapacity);
    FUZZ_CHECK(count >= 0 && count <= kListCapacity, "at most the list's capacity");
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        FUZZ_CHECK(lines[i].begin == at, "each line starts two bytes after the previous CR");
        const std::size_t end = lines[i].begin + lines[i].length;
        FUZZ_CHECK(end < body.size() && body[end] == '\r', "each line ends at a CR");
        FUZZ_CHECK(std::memchr(body.data() + lines[i].begin, '\r', lines[i].length) == 0,
                   "no CR inside a line");
        at = end + 2;
    }
    // Fewer lines than the capacity: no CR is left after the last one.
    if (count < kListCapacity && at < body.size())
        FUZZ_CHECK(std::memchr(body.data() + at, '\r', body.size() - at) == 0,
                   "every CR ends a line");

    // The UTF-16 line: a prefix of the whole conversion, cut to 1023 units,
    // never ending in the first half of a surrogate pair that was cut.
    for (int i = 0; i < count && i < 8; ++i) {
        const char* line = body.data() + lines[i].begin;
        const wstring_t wide = WideListLine(line, lines[i].length);
        const wstring_t full = ToUtf16(line, static_cast<int>(lines[i].length));
        FUZZ_CHECK(wide.size() <= static_cast<std::size_t>(kWideLineUnits - 1),
                   "a UTF-16 line within its buffer");
        FUZZ_CHECK(full.compare(0, wide.size(), wide) == 0,
                   "a UTF-16 line is the conversion's beginning");
        if (wide.size() < full.size()) {
            FUZZ_CHECK(wide.size() >= static_cast<std::size_t>(kWideLineUnits - 2),
                       "cut only when too long");
            FUZZ_CHECK(!(full[wide.size() - 1] >= 0xD800 && full[wide.size() - 1] <= 0xDBFF &&
                         full[wide.size()] >= 0xDC00 && full[wide.size()] <= 0xDFFF),
                       "a surrogate pair is never cut in half");
        }
    }
}

void FuzzSplitString(const std::string& text, const std::string& separator) {
    if (separator.empty()) return;  // the callers always split at ","
    std::vector<std::string> pieces;
    SplitString(text, separator, &pieces);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        FUZZ_CHECK(!pieces[i].empty(), "no empty piece");
        if (i) joined += separator;
        joined += pieces[i];
    }
    // Nothing is lost but one separator at the very end.
    FUZZ_CHECK(joined == text || joined + separator == text,
               "the pieces joined give the text back");
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
        FUZZ_CHECK(pieces[i].find(separator) == std::string::npos,
                   "only the last piece holds a separator");

    std::string first, second;
    std::vector<std::string> commas;
    SplitString(text, ",", &commas);
    for (int wide = 0; wide < 2; ++wide) {
        SplitExtendedLine(text, wide != 0, &first, &second);
        FUZZ_CHECK(first == (commas.empty() ? std::string() : commas[0]),
                   "the first field is the first piece");
        const bool has_second = wide ? commas.size() == 2 : commas.size() >= 2;
        FUZZ_CHECK(second == (has_second ? commas[1] : std::string()),
                   "the second field by the variant's rule");
    }
}

std::vector<std::string> Pieces(const char* list) {
    std::vector<std::string> pieces;
    const char* at = list;
    for (;;) {
        const char* comma = std::strchr(at, ',');
        const std::string piece = comma ? std::string(at, comma) : std::string(at);
        if (!piece.empty()) pieces.push_back(piece);
        if (!comma) break;
        at = comma + 1;
    }
    return pieces;
}

// `got` holds `expected`'s pieces in order, some left out (those that did
// not fit); all of them when the whole list fits.
void CheckBuilt(const std::vector<std::string>& expected, const char* got, int length,
                int capacity) {
    FUZZ_CHECK(length >= 0 && length < capacity && static_cast<int>(std::strlen(got)) == length,
               "the list fits its buffer and is terminated");
    const std::vector<std::string> pieces = Pieces(got);
    std::size_t next = 0;
    for (const std::string& piece : pieces) {
        while (next < expected.size() && expected[next] != piece) ++next;
        FUZZ_CHECK(next < expected.size(), "every piece written is one expected, in order");
        ++next;
    }
    std::size_t total = 0;
    for (const std::string& piece : expected) total += piece.size() + 1;
    if (total <= static_cast<std::size_t>(capacity))
        FUZZ_CHECK(pieces == expected, "a list that fits is whole");
}

void FuzzClientPorts(const std::string& list, const std::string& path, int port, int capacity) {
    char key[kClientPortKeySize];
    ClientPortEntryKey(path.c_str(), key, sizeof key);
    const std::size_t key_length = std::strlen(key);
    FUZZ_CHECK(key_length >= 1 && key[key_length - 1] == '=', "an entry key ends in '='");
    FUZZ_CHECK(std::strpbrk(key, "\\/") == 0, "an entry key holds no separator");

    std::vector<char> out(static_cast<std::size_t>(capacity) + 1, 'X');
    const std::string entry = std::string(key) + std::to_string(port);
    std::vector<std::string> expected;
    bool found = false;
    for (const std::string& piece : Pieces(list.c_str())) {
        if (piece.find(key) != std::string::npos) {
            expected.push_back(entry);
            found = true;
        } else {
            expected.push_back(piece);
        }
    }
    if (!found) expected.push_back(entry);
    int length = ListWithClientPort(list.c_str(), key, port, out.data(), capacity);
    CheckBuilt(expected, out.data(), length, capacity);
    FUZZ_CHECK(out[static_cast<std::size_t>(capacity)] == 'X', "nothing written past the buffer");

    // Removing the port again leaves no piece that holds its digits.
    const std::string with(out.data());
    const std::string digits = std::to_string(port);
    expected.clear();
    for (const std::string& piece : Pieces(with.c_str()))
        if (piece.find(digits) == std::string::npos) expected.push_back(piece);
    length = ListWithoutClientPort(with.c_str(), port, out.data(), capacity);
    CheckBuilt(expected, out.data(), length, capacity);
    for (const std::string& piece : Pieces(out.data()))
        FUZZ_CHECK(piece.find(digits) == std::string::npos,
                   "no piece with the removed port's digits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            FuzzSplitLines(input.ConsumeRemainingBytesAsString());
            break;
        case 1: {
            const std::string separator =
                input.ConsumeBool() ? std::string(",") : input.ConsumeRandomLengthString(4);
            FuzzSplitString(input.ConsumeRemainingBytesAsString(), separator);
            break;
        }
        case 2: {
            const int port = input.ConsumeBool() ? input.ConsumeIntegralInRange<int>(0, 65535)
                                                 : input.ConsumeIntegral<int>();
            const int capacity = input.ConsumeBool() ? kClientPortBuildSize
                                                     : input.ConsumeIntegralInRange<int>(1, 300);
            const std::string path = input.ConsumeRandomLengthString(400);
            // The stored list is read with room for 255 characters.
            std::string list = input.ConsumeRemainingBytesAsString();
            list = list.substr(0, std::strlen(list.c_str()));
            if (list.size() > static_cast<std::size_t>(kClientPortReadSize - 1))
                list.resize(kClientPortReadSize - 1);
            FuzzClientPorts(list, path.substr(0, std::strlen(path.c_str())), port, capacity);
            break;
        }
    }
    return 0;
}
