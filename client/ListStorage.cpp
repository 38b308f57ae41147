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

void SplitExtendedLine(const std::string& line, bool wide, std::string* first,
                       std::string* second) {
    std::vector<std::string> pieces;
    SplitString(line, ",", &pieces);
    first->clear();
    second->clear();
    if (!pieces.empty()) first->swap(pieces[0]);
    if (wide ? pieces.size() == 2 : pieces.size() >= 2) second->swap(pieces[1]);
}

wstring_t WideListLine(const char* line, std::size_t length) {
    wstring_t wide = ToUtf16(line, static_cast<int>(length));
    const std::size_t limit = kWideLineUnits - 1;
    if (wide.size() > limit) {
        std::size_t cut = limit;
        // Never keep the first half of a surrogate pair alone.
        if (wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF) --cut;
        wide.resize(cut);
    }
    return wide;
}
