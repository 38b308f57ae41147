/*
 * Turns paths into list entries and pages of entries back into paths. HiddenEntry and Decoded work
 * from one table, kCodes, so writer and reader agree on which characters are coded.
 * ParseHiddenPage can cut at each '|' first and decode afterwards, because an entry made by
 * HiddenEntry holds no raw '|'.
 */
#include "tools/common/HiddenPages.h"

#include <cstdlib>

namespace tools {
namespace {

// The characters an entry codes, with their codes.
struct CCode {
    char c;
    const char* code;
};
constexpr CCode kCodes[] = {{'%', "25"}, {'|', "7C"}, {'\r', "0D"}, {'\n', "0A"}};

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Decoded(const std::string& entry) {
    std::string path;
    path.reserve(entry.size());
    for (std::size_t i = 0; i < entry.size(); ++i) {
        const CCode* found = nullptr;
        // Two characters must follow the '%', otherwise it is kept: "a%7c" gives "a|", while "a%2"
        // stays "a%2".
        if (entry[i] == '%' && i + 2 < entry.size())
            for (const CCode& code : kCodes)
                if (Upper(entry[i + 1]) == code.code[0] && Upper(entry[i + 2]) == code.code[1])
                    found = &code;
        if (found) {
            path += found->c;
            i += 2;
        } else {
            path += entry[i];
        }
    }
    return path;
}

}  // namespace

std::string HiddenEntry(const std::string& path) {
    std::string entry;
    entry.reserve(path.size());
    for (char c : path) {
        const CCode* found = nullptr;
        for (const CCode& code : kCodes)
            if (c == code.c) found = &code;
        if (found)
            entry += std::string("%") + found->code;
        else
            entry += c;
    }
    return entry;
}

bool ParseHiddenPage(const std::string& page, std::size_t* total,
                     std::vector<std::string>* entries) {
    const std::size_t bar = page.find('|');
    const std::string count = page.substr(0, bar);
    if (count.empty() || count.size() > 9 ||
        count.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *total = static_cast<std::size_t>(std::strtoul(count.c_str(), nullptr, 10));
    // A page that is a count alone, such as "0", has no bar and adds nothing, while "3|" adds one
    // empty entry.
    for (std::size_t at = bar; at != std::string::npos;) {
        const std::size_t next = page.find('|', at + 1);
        entries->push_back(
            Decoded(page.substr(at + 1, next == std::string::npos ? next : next - at - 1)));
        at = next;
    }
    return true;
}

}  // namespace tools
