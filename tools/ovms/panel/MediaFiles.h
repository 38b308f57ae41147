// The shared files as the panel shows them: a walk over the shared folders
// (their exclusions left out) that keeps the media files by the agent's own
// table of extensions, and the picture that stands for each file.
#ifndef TOOLS_OVMS_PANEL_MEDIAFILES_H
#define TOOLS_OVMS_PANEL_MEDIAFILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace panel {

// The page pages and filters the list itself; beyond this many files it
// says how many more there are.
const std::size_t kMaxListedFiles = 20000;
// Files are counted, not listed, up to this many.
const std::size_t kMaxCountedFiles = 1000000;
const int kMaxDepth = 16;
const std::int64_t kMaxThumbnailBytes = 512 * 1024;

struct CSharedFolderRow {
    std::string path;
    std::vector<std::string> exclusions;
};

struct CMediaItem {
    std::string path;
    std::string name;
    std::string folder;  // the shared folder it was found in
    int kind = 0;        // 1 audio, 2 video, 3 image
    std::int64_t size = 0;
};

// At most max_listed (kMaxListedFiles), sorted by path; *total is how many
// media files there are (up to kMaxCountedFiles), so the page can say what
// was cut.
std::vector<CMediaItem> ListMedia(const std::vector<CSharedFolderRow>& folders, std::size_t* total,
                                  std::size_t max_listed = kMaxListedFiles);

// "image/png", "image/jpeg", "image/gif", "image/webp" from the bytes'
// signature, "" for anything else.
const char* PictureType(const std::string& bytes);

// The shared folder that path is a file of, by the agent's rule: path is
// absolute, names no "..", opens as a regular file (without waiting on a
// pipe or a device), and what opened, links resolved, lies inside a shared
// folder's root and in none of its exclusions.  False otherwise.  *root is
// that folder's canonical path.
bool FindShare(const std::vector<CSharedFolderRow>& folders, const std::string& path,
               CSharedFolderRow* share, std::string* root);

// The thumbnail of a file of share (whose canonical path is root): a
// picture file is its own (when small enough); any file may have one of
// cover / folder / front (.jpg .jpeg .png) beside it, or a picture of its
// own name.  A picture is read only when it is a file of the same share by
// the rule of FindShare (a link out of it, a pipe or a device is passed
// over at once), and at most kMaxThumbnailBytes of it.  False when there is
// none.
bool FindThumbnail(const std::string& path, const CSharedFolderRow& share, const std::string& root,
                   std::string* bytes);

}  // namespace panel

#endif  // TOOLS_OVMS_PANEL_MEDIAFILES_H
