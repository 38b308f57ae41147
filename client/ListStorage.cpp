#include "client/ListStorage.h"

#include <cstring>

int SplitLines(const char* body, std::size_t length, LineSpan* lines, int capacity) {
    int count = 0;
    std::size_t at = 0;
    while (count < capacity && at < length) {
        const void* found = std::memchr(body + at, '\r', length - at);
        if (!found) break;
        const std::size_t cr = static_cast<std::size_t>(static_cast<const char*>(found) - body);
        lines[count].begin = at;
        lines[count].length = cr - at;
        ++count;
        at = cr + 2;
    }
    return count;
}

// The recursion of the definition is a loop here: each step appends the text
// before the separator and goes on with the text after it.
void SplitString(const std::string& text, const std::string& separator,
                 std::vector<std::string>* pieces) {
    if (!pieces) return;
    std::string::size_type at = 0;
    while (at < text.size()) {
        const std::string::size_type found = text.find(separator, at);
        if (found == std::string::npos || found == at) {
            pieces->push_back(text.substr(at));
            return;
        }
        pieces->push_back(text.substr(at, found - at));
        at = found + separator.size();
    }
}

void ExtendedFields(const char* line, std::size_t length, bool wide, LineSpan* first,
                    LineSpan* second) {
    *first = LineSpan{0, length};
    *second = LineSpan{0, 0};
    if (length == 0) return;  // no piece at all: two empty fields
    const void* comma = std::memchr(line, ',', length);
    const std::size_t p =
        comma ? static_cast<std::size_t>(static_cast<const char*>(comma) - line) : length;
    if (p == length || p == 0) return;  // one piece, the whole line
    first->length = p;
    // The rest after the comma: no piece when empty, else the second piece
    // up to the next comma that has text before it.
    const std::size_t rest = p + 1;
    if (rest == length) return;
    const void* next = std::memchr(line + rest, ',', length - rest);
    std::size_t q = next ? static_cast<std::size_t>(static_cast<const char*>(next) - line) : length;
    if (q == rest) q = length;  // a comma right after a comma is no split point
    // A third piece is there when text follows the second piece's comma.
    const bool more = q + 1 < length;
    if (wide && more) return;
    *second = LineSpan{rest, q - rest};
}

void SplitExtendedLine(const std::string& line, bool wide, std::string* first,
                       std::string* second) {
    LineSpan a, b;
    ExtendedFields(line.data(), line.size(), wide, &a, &b);
    first->assign(line, a.begin, a.length);
    second->assign(line, b.begin, b.length);
}

void WideListLine(const char* line, std::size_t length, wstring_t* out) {
    ToUtf16Into(line, static_cast<int>(length), out);
    const std::size_t limit = kWideLineUnits - 1;
    if (out->size() > limit) {
        std::size_t cut = limit;
        // Never keep the first half of a surrogate pair alone.
        if ((*out)[cut - 1] >= 0xD800 && (*out)[cut - 1] <= 0xDBFF) --cut;
        out->resize(cut);
    }
}

wstring_t WideListLine(const char* line, std::size_t length) {
    wstring_t wide;
    WideListLine(line, length, &wide);
    return wide;
}
