// The content tree players browse, built from the shared folders and the
// scan's catalog: root "0", a container per shared folder, its sub-folders
// and its media files.  An object's id is its folder's number and its path
// below the folder ("<folder>/<a/b.mp3>"), the same as its URL's path below
// /files/, so ids stay the same across restarts.  An id is looked up in
// the tree and nowhere else: an id the tree does not hold names nothing.
#ifndef TOOLS_AGENT_UPNP_CONTENT_H
#define TOOLS_AGENT_UPNP_CONTENT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/agent/MediaInfo.h"

namespace agent {
namespace upnp {

struct CSharedRoot {
    std::string id;     // the folder's number, as in its file URLs
    std::string path;   // canonical
    std::string title;  // what players show: the folder's own name
};

// A file as tests and tools give it, owning its texts.
struct CContentFile {
    CContentFile() = default;
    CContentFile(std::string file_path, int file_kind, std::int64_t file_size)
        : path(std::move(file_path)), kind(file_kind), size(file_size) {}
    std::string path;  // canonical, below one of the roots
    int kind = 0;
    std::int64_t size = 0;
    CMediaInfo info;
    // The thumbnail a host handed over for the file: its type ("" for
    // none) and its DLNA profile ("" where none is certain).
    std::string art_type;
    std::string art_profile;
};

// An item's album art, in one byte: which picture, and whether it fits a
// thumbnail profile.
enum class Art : std::uint8_t { kNone, kJpeg, kPng, kJpegThumbnail, kPngThumbnail };
Art ArtOf(const std::string& type, const std::string& profile);
const char* ArtProfile(Art art);  // "JPEG_TN", "PNG_TN" or ""

// A file as the tree is built from it: its path is not copied but lies
// in storage its giver keeps until the tree is built.
struct CFileView {
    std::string_view path;  // canonical, below one of the roots
    std::int64_t size = 0;
    CMediaInfo info;
    int kind = 0;
    Art art = Art::kNone;
};

// Objects are many (one per file): what can be derived from the id (the
// parent's id, the URLs, an item's type) is not kept.
struct CObject {
    std::string id;
    std::string title;
    std::vector<std::size_t> children;  // indexes into the tree, in title order
    std::size_t parent = 0;
    std::int64_t size = 0;
    CMediaInfo info;
    int kind = 0;  // items: the media kind
    bool container = false;
    Art art = Art::kNone;
};

class CContentTree {
public:
    CContentTree();  // the empty tree: the root alone
    // files in any order; in the order of their paths (the catalog's) the
    // objects take exactly the room they need.
    CContentTree(const std::vector<CSharedRoot>& roots, const std::vector<CFileView>& files);
    CContentTree(const std::vector<CSharedRoot>& roots, const std::vector<CContentFile>& files);

    const CObject* Find(const std::string& id) const;
    const CObject& At(std::size_t index) const { return m_objects[index]; }
    std::size_t Size() const { return m_objects.size(); }
    std::size_t IndexOf(const CObject& object) const {
        return static_cast<std::size_t>(&object - m_objects.data());
    }

private:
    void Build(const std::vector<CSharedRoot>& roots, const std::vector<CFileView>& files);

    std::vector<CObject> m_objects;  // [0] is the root
    // The objects players can reach, in the order of their ids (one entry
    // each, not a copy of the id).
    std::vector<std::uint32_t> m_index;
};

const char* ObjectClass(const CObject& object);
// "-1" for the root "0", "0" for a shared folder, else the id up to its
// last '/'.
std::string ParentId(const std::string& id);
// Below the agent's address: "/files/<id>" and "/art/<id>", percent-encoded.
// An item's id ends in its file's name: its type is the id's extension's.
std::string FilePath(const CObject& item);
std::string ArtPath(const CObject& item);

// What each container of a tree lists (its children's ids and titles, and
// its items' sizes, facts and album art), as a 64-bit hash per container id.
typedef std::unordered_map<std::string, std::uint64_t> CListings;
CListings ContainerListings(const CContentTree& tree);
// The containers of after whose listing is new or differs from before (a
// container gone is no more listed, but its parent is), in no particular
// order.
std::vector<std::string> ChangedContainers(const CListings& before, const CListings& after);

}  // namespace upnp
}  // namespace agent

#endif  // TOOLS_AGENT_UPNP_CONTENT_H
