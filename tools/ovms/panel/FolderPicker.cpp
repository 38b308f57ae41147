/*
 * Lists the folders inside one folder as JSON for a picker. BrowseFolders makes the path absolute,
 * lets Collect gather the names into a CListing, sorts them with NaturalLess and gives each its
 * full path through Join. A failure comes back as an object with ok false, not as an exception of
 * its own.
 */
#include "tools/ovms/panel/FolderPicker.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "os/tools.h"

namespace panel {

namespace {

struct CListing {
    std::vector<std::string> folders;
    std::size_t seen = 0;
};

// Callback of ListDirectoryUtf8, with the CListing as context. seen counts on past the limit while
// folders stops growing: 1003 folders leave 1000 names, and the difference sets truncated.
void Collect(void* context, const char* name, bool is_directory, bool, std::int64_t) {
    CListing* listing = static_cast<CListing*>(context);
    if (!is_directory) return;
    if (++listing->seen <= kMaxPickerFolders) listing->folders.push_back(name);
}

// "t2" before "t10", letter case aside: numbers compared by their value.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[j]);
        if (std::isdigit(ca) && std::isdigit(cb)) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // Digits are compared as text, so a long number cannot overflow. "007" becomes "7";
            // for "000" the search gives npos, and min makes erase take the whole run.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            // Without leading zeros the longer run is the larger number: "t2" comes before "t10"
            // because 1 < 2.
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        const int la = std::tolower(ca), lb = std::tolower(cb);
        if (la != lb) return la < lb;
        ++i;
        ++j;
    }
    // One name is used up, and the one with less left comes first: "t" before "t2".
    return a.size() - i < b.size() - j;
}

std::string Join(const std::string& folder, const std::string& name) {
    // Avoids a doubled separator at a root: "/" and "srv" give "/srv".
    const char last = folder.empty() ? 0 : folder[folder.size() - 1];
    return last == '/' || last == OS_SEP_CHAR ? folder + name : folder + OS_SEP + name;
}

}  // namespace

nlohmann::json BrowseFolders(const std::string& path) {
    std::string folder;
    if (!os::AbsolutePathUtf8(path.empty() ? "." : path.c_str(), &folder))
        return {{"ok", false}, {"error", "The path cannot be made absolute."}};
    CListing listing;
    if (os::PathKindUtf8(folder.c_str()) != os::kPathDirectory ||
        !os::ListDirectoryUtf8(folder.c_str(), &Collect, &listing))
        return {{"ok", false},
                {"path", folder},
                {"error", "This folder does not exist or the panel's user may not read it."}};
    std::sort(listing.folders.begin(), listing.folders.end(), NaturalLess);
    // array() makes a folder without subfolders come out as [] and not as null.
    nlohmann::json folders = nlohmann::json::array();
    for (const std::string& name : listing.folders)
        folders.push_back({{"name", name}, {"path", Join(folder, name)}});
    // A parent that equals the folder, or cannot be worked out, is sent as "".
    std::string parent;
    if (!os::AbsolutePathUtf8(Join(folder, "..").c_str(), &parent)) parent = folder;
    return {{"ok", true},
            {"path", folder},
            {"parent", parent == folder ? "" : parent},
            {"folders", folders},
            {"truncated", listing.seen > listing.folders.size()}};
}

}  // namespace panel
