/*
 * Walks the shared folders for media files and finds the picture that stands for one of them.
 * ListMedia goes through each folder with its own stack of directories, and Collect gathers one
 * directory at a time for it. For a single file, FindShare opens the path and hands back the
 * matching share and its canonical root; FindThumbnail takes both and tries candidate pictures
 * through ReadPicture and ReadSmallFile, which hold every candidate to that same share. The
 * functions keep no state between calls, and the two finders fill their outputs only when they
 * return true.
 */
#include "tools/ovms/panel/MediaFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "os/os.h"
#include "os/tools.h"
#include "tools/common/MediaTypes.h"
#include "tools/common/Paths.h"

namespace panel {

namespace {

// Collect appends to both vectors for each entry it keeps, so sizes[i] belongs to entries[i]; an
// entry added to one alone would shift all later sizes.
struct CListing {
    std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
    std::vector<std::int64_t> sizes;
};

// Links are left out: what they lead to may lie outside the shared folder,
// and a folder link can lead back into itself.
void Collect(void* context, const char* name, bool is_directory, bool is_link, std::int64_t size) {
    if (is_link) return;
    CListing* listing = static_cast<CListing*>(context);
    listing->entries.emplace_back(name, is_directory);
    listing->sizes.push_back(size);
}

// A separator is added only where the folder lacks one: "/" and "a" give "/a", while "/m" and "a"
// give "/m/a" where the separator is a slash.
std::string Join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && (folder.back() == '/' || folder.back() == OS_SEP_CHAR))
        return folder + name;
    return folder + OS_SEP + name;
}

using tools::ClimbsUp;

bool Excluded(const std::string& path, const std::vector<std::string>& exclusions) {
    for (const std::string& exclusion : exclusions)
        if (tools::PathWithin(path, exclusion)) return true;
    return false;
}

// At most kMaxThumbnailBytes of what opens at path, a regular file (opened
// without waiting) that is a file of share; bounded by what was read, not
// by the size seen at the open, since the file may grow meanwhile.
bool ReadSmallFile(const std::string& path, const CSharedFolderRow& share, const std::string& root,
                   std::string* bytes) {
    std::string final;
    std::int64_t size = 0;
    if (ClimbsUp(path)) return false;
    std::FILE* file = os::OpenCheckedFileUtf8(path.c_str(), &final, &size);
    if (file == nullptr) return false;
    std::string data;
    // The test is made on the file already open, by the path it resolved to, so a name that is
    // pointed elsewhere afterwards cannot change what is read below.
    bool ok =
        tools::InShare(final, root, share.exclusions) && size > 0 && size <= kMaxThumbnailBytes;
    char buffer[65536];
    std::size_t n;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        data.append(buffer, n);
        // Tested after each append, so data passes the limit by at most one 64 KiB buffer before
        // the file is given up.
        if (static_cast<std::int64_t>(data.size()) > kMaxThumbnailBytes) ok = false;
    }
    if (std::ferror(file) != 0) ok = false;
    std::fclose(file);
    if (!ok || data.empty()) return false;
    *bytes = std::move(data);
    return true;
}

// The signature decides, not the extension: a text file named cover.jpg is passed over and the
// search goes on.
bool ReadPicture(const std::string& path, const CSharedFolderRow& share, const std::string& root,
                 std::string* bytes) {
    std::string data;
    if (!ReadSmallFile(path, share, root, &data) || PictureType(data)[0] == '\0') return false;
    *bytes = std::move(data);
    return true;
}

}  // namespace

std::vector<CMediaItem> ListMedia(const std::vector<CSharedFolderRow>& folders, std::size_t* total,
                                  std::size_t max_listed) {
    std::vector<CMediaItem> items;
    *total = 0;
    for (const CSharedFolderRow& folder : folders) {
        // The shared folder itself has depth 0 and a subfolder is pushed only while depth + 1 <
        // 16, so directories down to depth 15 are read.
        std::vector<std::pair<std::string, int>> stack{{folder.path, 0}};
        while (!stack.empty()) {
            const std::string directory = stack.back().first;
            const int depth = stack.back().second;
            stack.pop_back();
            // Checked when a directory is taken off the stack, so an excluded one is never listed
            // and its whole subtree drops out.
            if (Excluded(directory, folder.exclusions)) continue;
            CListing listing;
            os::ListDirectoryUtf8(directory.c_str(), &Collect, &listing);
            for (std::size_t i = 0; i < listing.entries.size(); ++i) {
                const std::string path = Join(directory, listing.entries[i].first);
                if (listing.entries[i].second) {
                    if (depth + 1 < kMaxDepth) stack.emplace_back(path, depth + 1);
                    continue;
                }
                const int kind = tools::MediaKind(path);
                if (kind == tools::kKindNone || Excluded(path, folder.exclusions)) continue;
                if (*total >= kMaxCountedFiles) break;
                ++*total;
                // Counting goes on once the list is full: with max_listed 2 and five files, two
                // items are kept and *total is 5. Which two depends on the order of the walk,
                // since sorting comes later.
                if (items.size() >= max_listed) continue;
                CMediaItem item;
                item.path = path;
                item.name = listing.entries[i].first;
                item.folder = folder.path;
                item.kind = kind;
                item.size = listing.sizes[i];
                items.push_back(std::move(item));
            }
        }
    }
    // Sorting puts equal paths side by side, which std::unique needs. A file is found twice when
    // one shared folder lies inside another, such as /m and /m/sub.
    std::sort(items.begin(), items.end(),
              [](const CMediaItem& a, const CMediaItem& b) { return a.path < b.path; });
    items.erase(
        std::unique(items.begin(), items.end(),
                    [](const CMediaItem& a, const CMediaItem& b) { return a.path == b.path; }),
        items.end());
    return items;
}

// Each length test comes before the bytes are read, so short or empty input is simply no picture.
// The result is never null, and callers may look at its first character.
const char* PictureType(const std::string& bytes) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return "image/png";
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "image/jpeg";
    if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0))
        return "image/gif";
    if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0)
        return "image/webp";
    return "";
}

bool FindShare(const std::vector<CSharedFolderRow>& folders, const std::string& path,
               CSharedFolderRow* share, std::string* root) {
    if (!os::IsAbsolutePathUtf8(path.c_str()) || ClimbsUp(path)) return false;
    std::string final;
    std::int64_t size = 0;
    std::FILE* file = os::OpenCheckedFileUtf8(path.c_str(), &final, &size);
    if (file == nullptr) return false;
    // The file is opened only to learn where it really is; nothing is read from it.
    std::fclose(file);
    // The first share that holds the file wins, and a folder whose canonical path cannot be found
    // is skipped.
    for (const CSharedFolderRow& folder : folders) {
        std::string canonical;
        if (os::CanonicalPathUtf8(folder.path.c_str(), &canonical) &&
            tools::InShare(final, canonical, folder.exclusions)) {
            *share = folder;
            *root = canonical;
            return true;
        }
    }
    return false;
}

// An image that is too large or unreadable as its own thumbnail falls through to the pictures
// beside it. For /m/a.mp4 the order is a.jpg, a.jpeg, a.png, then cover, folder and front with the
// same three extensions, twelve names in all.
bool FindThumbnail(const std::string& path, const CSharedFolderRow& share, const std::string& root,
                   std::string* bytes) {
    if (tools::MediaKind(path) == tools::kKindImage && ReadPicture(path, share, root, bytes))
        return true;
    const std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return false;
    const std::string folder = path.substr(0, cut);
    std::string stem = path.substr(cut + 1);
    // Only the last extension goes: "show.s01.mkv" becomes "show.s01".
    const std::size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos) stem.erase(dot);
    static const char* const kExtensions[] = {".jpg", ".jpeg", ".png"};
    std::vector<std::string> names;
    for (const char* extension : kExtensions) names.push_back(stem + extension);
    for (const char* base : {"cover", "folder", "front"})
        for (const char* extension : kExtensions) names.push_back(std::string(base) + extension);
    for (const std::string& name : names) {
        const std::string candidate = Join(folder, name);
        // The file itself can be among the names; it was already tried above.
        if (candidate != path && ReadPicture(candidate, share, root, bytes)) return true;
    }
    return false;
}

}  // namespace panel
