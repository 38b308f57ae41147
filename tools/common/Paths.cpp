/*
 * Decides by comparing text whether a path lies in a folder, and turns exclusion lists into
 * folders and back. InShare joins the rules: PathWithin must accept the root, then WithinRule must
 * reject each exclusion. Only WithinRule asks the file system about a path, so the other checks
 * rely on the form their caller passes in.
 */
#include "tools/common/Paths.h"

#include <cctype>

#include "os/tools.h"

namespace tools {

namespace {

bool IsSeparator(char c) { return c == '/' || c == OS_SEP_CHAR; }

// Letters compare alike in either case where the file system takes them so.
char Fold(char c) {
    static const bool kIgnoreCase = os::FileNamesIgnoreCase();
    return kIgnoreCase ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
}

}  // namespace

bool PathWithin(std::string_view path, std::string_view folder) {
    // Trailing separators are dropped, but one character stays, so that the root "/" does not
    // become empty and match nothing.
    std::size_t length = folder.size();
    while (length > 1 && IsSeparator(folder[length - 1])) --length;
    if (length == 0 || path.size() < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const bool both_separators = IsSeparator(path[i]) && IsSeparator(folder[i]);
        if (!both_separators && Fold(path[i]) != Fold(folder[i])) return false;
    }
    // A matching prefix is not enough: "/music" must not hold "/musical/a.mp3", so a separator has
    // to follow it, unless the folder is a root that ends in one itself.
    return path.size() == length || IsSeparator(path[length]) || IsSeparator(folder[length - 1]);
}

bool WithinRule(const std::string& path, const std::string& rule) {
    std::string form;
    return PathWithin(path, rule) ||
           (os::CanonicalPathUtf8(rule.c_str(), &form) && PathWithin(path, form));
}

bool InShare(const std::string& final, const std::string& root,
             const std::vector<std::string>& exclusions) {
    if (root.empty() || !PathWithin(final, root)) return false;
    for (const std::string& exclusion : exclusions)
        if (WithinRule(final, exclusion)) return false;
    return true;
}

bool ClimbsUp(const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        // Only a whole part counts: "a/../b" climbs, "a..b" and "..." do not.
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

std::vector<std::string> SplitExclusions(const std::string& list, const std::string& folder) {
    std::vector<std::string> exclusions;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t bar = list.find('|', start);
        if (bar == std::string::npos) bar = list.size();
        std::string item = list.substr(start, bar - start);
        // An empty item, as in "a||b", must be skipped: joined to the folder it would name the
        // shared folder itself and exclude everything.
        if (!item.empty()) {
            const bool absolute = IsSeparator(item[0]) || (item.size() > 1 && item[1] == ':');
            if (!absolute) {
                std::string base = folder;
                if (!base.empty() && !IsSeparator(base[base.size() - 1])) base += OS_SEP_CHAR;
                item = base + item;
            }
            exclusions.push_back(item);
        }
        start = bar + 1;
    }
    return exclusions;
}

std::string JoinExclusions(const std::vector<std::string>& exclusions) {
    std::string text;
    for (const std::string& item : exclusions) {
        if (!text.empty()) text += '|';
        text += item;
    }
    return text;
}

}  // namespace tools
