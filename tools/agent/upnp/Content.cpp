/*
 * Turns a flat list of shared roots and files into a tree of objects for a UPnP media server, and
 * tells which of its containers changed between two trees. Both public ways in end in Build, which
 * creates containers on demand, hangs items under them, then makes a sorted index of ids and sorts
 * the children. Objects refer to each other by position in m_objects, so positions must stay fixed
 * once given out. Ids are paths made of a root's id and names joined by '/', which lets ParentId
 * work on the text alone. Listings taken from an older and a newer tree are compared by
 * ChangedContainers.
 */
#include "tools/agent/upnp/Content.h"

#include <algorithm>

#include "tools/agent/Common.h"

namespace agent {
namespace upnp {

namespace {

bool Separator(char c) { return c == '/' || c == '\\'; }

// Letter case folded for ASCII only: titles sort the same on every system.
bool TitleBefore(const CObject& a, const CObject& b) {
    if (a.container != b.container) return a.container;
    const std::size_t n = std::min(a.title.size(), b.title.size());
    for (std::size_t i = 0; i < n; ++i) {
        char x = a.title[i], y = b.title[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        // Compared unsigned, so bytes above 0x7F come after ASCII whether or not the platform's
        // char is signed.
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    if (a.title.size() != b.title.size()) return a.title.size() < b.title.size();
    // Equal titles fall back to the id, so that "a.mp3" and "a.ogg", both titled "a", keep a fixed
    // order.
    return a.id < b.id;
}

// Only the last extension goes: "a.tar.gz" gives "a.tar". A name whose only dot comes first, like
// ".profile", stays whole.
std::string WithoutExtension(std::string_view name) {
    const std::size_t dot = name.find_last_of('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

// Trailing separators are skipped, so "/srv/music/" gives "music". A path of one separator has no
// name left and is returned as it is, so only an empty path gives an empty title.
std::string LastComponent(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && Separator(path[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && !Separator(path[start - 1])) --start;
    const std::string name = path.substr(start, end - start);
    return name.empty() ? path : name;
}

// The containers that files in this order need at most: each directory
// that a path does not share with the path before it.  Exact for sorted
// paths (the catalog's order), an upper bound for any order.
std::size_t FoldersAtMost(const std::vector<CFileView>& files) {
    std::size_t folders = 0;
    std::string_view last;
    for (const CFileView& file : files) {
        const std::string_view path = file.path;
        std::size_t common = 0;
        // For "/m/a/1.mp3" followed by "/m/b/3.mp3" the common part is "/m/", and only the
        // separator after "b" is counted, for one new folder.
        while (common < last.size() && common < path.size() && last[common] == path[common])
            ++common;
        for (std::size_t i = common; i < path.size(); ++i)
            if (Separator(path[i])) ++folders;
        last = path;
    }
    return folders;
}

}  // namespace

const char* ObjectClass(const CObject& object) {
    if (object.container) return "object.container.storageFolder";
    switch (object.kind) {
        case kKindAudio:
            return "object.item.audioItem.musicTrack";
        case kKindVideo:
            return "object.item.videoItem";
        case kKindImage:
            return "object.item.imageItem.photo";
        default:
            return "object.item";
    }
}

// An empty profile means a full picture, any other a thumbnail; types besides JPEG and PNG count
// as no art.
Art ArtOf(const std::string& type, const std::string& profile) {
    if (type == "image/jpeg") return profile.empty() ? Art::kJpeg : Art::kJpegThumbnail;
    if (type == "image/png") return profile.empty() ? Art::kPng : Art::kPngThumbnail;
    return Art::kNone;
}

const char* ArtProfile(Art art) {
    return art == Art::kJpegThumbnail ? "JPEG_TN" : art == Art::kPngThumbnail ? "PNG_TN" : "";
}

// "1/Rock/a.mp3" gives "1/Rock", and "1" gives "0", the top. The id need not exist in a tree. This
// holds only while Build joins ids with '/' and the roots' own ids have none.
std::string ParentId(const std::string& id) {
    if (id == "0") return "-1";
    const std::size_t slash = id.find_last_of('/');
    return slash == std::string::npos ? "0" : id.substr(0, slash);
}

std::string FilePath(const CObject& item) { return "/files/" + PercentEncode(item.id); }
std::string ArtPath(const CObject& item) { return "/art/" + PercentEncode(item.id); }

// Even an empty tree gets its top object "0" at position 0.
CContentTree::CContentTree() { Build({}, {}); }

CContentTree::CContentTree(const std::vector<CSharedRoot>& roots,
                           const std::vector<CFileView>& files) {
    Build(roots, files);
}

CContentTree::CContentTree(const std::vector<CSharedRoot>& roots,
                           const std::vector<CContentFile>& files) {
    std::vector<CFileView> views;
    views.reserve(files.size());
    for (const CContentFile& file : files) {
        CFileView view;
        view.path = file.path;
        view.size = file.size;
        view.info = file.info;
        view.kind = file.kind;
        view.art = ArtOf(file.art_type, file.art_profile);
        views.push_back(view);
    }
    Build(roots, views);
}

void CContentTree::Build(const std::vector<CSharedRoot>& roots,
                         const std::vector<CFileView>& files) {
    // Reserved whole: a vector that grows holds its old and new room at
    // once.  The objects therefore never move while the tree is built, and
    // the containers are found by views of their own ids.
    m_objects.reserve(1 + roots.size() + files.size() + FoldersAtMost(files));
    CObject top;
    top.id = "0";
    top.title = "root";
    top.container = true;
    m_objects.push_back(std::move(top));
    // The keys are views of ids stored in m_objects. Each push_back below must be covered by the
    // reserve above: a reallocation would move the strings, and views of short ids, which can lie
    // inside the string object itself, would dangle.
    std::unordered_map<std::string_view, std::size_t> containers{{m_objects[0].id, 0}};
    // Returns the position of the container with this id, creating it under parent if needed. An
    // id already known keeps its first title and parent, so two roots with one id share a
    // container.
    auto container = [&](std::string id, std::string_view title, std::size_t parent) {
        auto found = containers.find(id);
        if (found != containers.end()) return found->second;
        CObject object;
        object.id = std::move(id);
        object.title = std::string(title);
        object.parent = parent;
        object.container = true;
        m_objects.push_back(std::move(object));
        const std::size_t index = m_objects.size() - 1;
        m_objects[parent].children.push_back(index);
        // The key must come from the stored object, since the local id has been moved from and
        // ends with this call.
        containers.emplace(m_objects[index].id, index);
        return index;
    };
    std::vector<std::size_t> root_index;
    for (const CSharedRoot& root : roots)
        root_index.push_back(
            container(root.id, root.title.empty() ? LastComponent(root.path) : root.title, 0));
    // Files of one folder follow each other in the catalog's order: the
    // folder's container is looked up once for all of them.
    std::size_t last_root = roots.size(), last_parent = 0;
    std::string_view last_folder;
    for (const CFileView& file : files) {
        const std::string_view path = file.path;
        // The longest root that holds the file: nested shares list a file once.
        std::size_t best = roots.size();
        // On equal lengths the earlier root stays, as only a longer path replaces it. With roots
        // "/m" and "/m/jazz", "/m/jazz/a.mp3" goes to the second.
        for (std::size_t r = 0; r < roots.size(); ++r)
            if (PathWithin(path, roots[r].path) &&
                (best == roots.size() || roots[r].path.size() > roots[best].path.size()))
                best = r;
        if (best == roots.size()) continue;
        // Clamped so that start never passes the end of the path. Skipping separators next makes
        // the roots "/m" and "/m/" give the same ids.
        std::size_t start = std::min(roots[best].path.size(), path.size());
        while (start < path.size() && Separator(path[start])) ++start;
        std::size_t name_at = path.size();
        while (name_at > start && !Separator(path[name_at - 1])) --name_at;
        if (name_at == path.size()) continue;  // the root itself, or a folder
        const std::string_view folder = path.substr(0, name_at);
        std::size_t parent = last_parent;
        if (best != last_root || folder != last_folder) {
            parent = root_index[best];
            std::string id = roots[best].id;
            // With root id "1" at "/m", "/m/a//b/c.mp3" yields the containers "1/a" and "1/a/b";
            // the empty part between the doubled separators is skipped. Each container becomes the
            // parent of the next, and id is passed by copy because the next turn extends it.
            for (std::size_t at = start; at < name_at;) {
                std::size_t end = at;
                while (end < name_at && !Separator(path[end])) ++end;
                if (end > at) {
                    const std::string_view part = path.substr(at, end - at);
                    id += '/';
                    id.append(part.data(), part.size());
                    parent = container(id, part, parent);
                }
                at = end + 1;
            }
            last_root = best;
            last_folder = folder;
            last_parent = parent;
        }
        const std::string_view name = path.substr(name_at);
        CObject item;
        item.id.reserve(m_objects[parent].id.size() + 1 + name.size());
        // The id keeps the extension that the title loses, so files differing only there stay
        // distinct.
        item.id = m_objects[parent].id;
        item.id += '/';
        item.id.append(name.data(), name.size());
        item.parent = parent;
        item.title = WithoutExtension(name);
        item.kind = file.kind;
        item.size = file.size;
        item.info = file.info;
        item.art = file.art;
        m_objects.push_back(std::move(item));
        m_objects[parent].children.push_back(m_objects.size() - 1);
    }
    // The index; an id met twice (a file and a folder of one name through
    // two shares' numbers) names the first object that took it.
    m_index.resize(m_objects.size());
    for (std::size_t i = 0; i < m_index.size(); ++i) m_index[i] = static_cast<std::uint32_t>(i);
    // The tie on position matters: std::sort is not stable, and the pass below keeps whichever of
    // several equal ids comes first.
    std::sort(m_index.begin(), m_index.end(), [this](std::uint32_t a, std::uint32_t b) {
        const int order = m_objects[a].id.compare(m_objects[b].id);
        return order != 0 ? order < 0 : a < b;
    });
    std::vector<std::uint32_t> twice;
    // Compacts in place, comparing each entry with the last one kept. If positions 4 and 9 share
    // an id and 6 has the next one, the index becomes 4, 6 and 9 goes to twice. std::unique would
    // not preserve the dropped positions, which are needed below.
    auto kept = m_index.begin();
    for (auto at = m_index.begin(); at != m_index.end(); ++at) {
        if (kept != m_index.begin() && m_objects[*(kept - 1)].id == m_objects[*at].id)
            twice.push_back(*at);
        else
            *kept++ = *at;
    }
    m_index.erase(kept, m_index.end());
    // A duplicate leaves its parent's children but stays in m_objects, because erasing it would
    // shift the positions that parents, children and the index hold.
    for (std::uint32_t index : twice) {
        std::vector<std::size_t>& siblings = m_objects[m_objects[index].parent].children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), index), siblings.end());
    }
    // Done after the duplicates are gone: siblings then have different ids, so TitleBefore never
    // finds two of them equal.
    for (CObject& object : m_objects)
        std::sort(object.children.begin(), object.children.end(),
                  [this](std::size_t a, std::size_t b) {
                      return TitleBefore(m_objects[a], m_objects[b]);
                  });
}

namespace {

// What a container's listing shows of its children, hashed (FNV-1a).
std::uint64_t Listing(const CContentTree& tree, const CObject& container) {
    std::uint64_t hash = 14695981039346656037ull;
    auto add = [&hash](const std::string& text) {
        for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        // Valid UTF-8 never contains 0xFF, so the fields "ab", "c" and "a", "bc" feed different
        // bytes to the hash.
        hash = (hash ^ 0xFFu) * 1099511628211ull;  // the end of one field
    };
    for (std::size_t index : container.children) {
        const CObject& child = tree.At(index);
        add(child.id);
        add(child.title);
        // A child container adds just its id and title. A file added to "1/Rock" thus changes the
        // hash of "1/Rock" but not that of "1" or "0".
        if (child.container) continue;
        add(std::to_string(child.size) + ',' + std::to_string(child.info.duration_ms) + ',' +
            std::to_string(child.info.width) + 'x' + std::to_string(child.info.height) + ',' +
            std::to_string(static_cast<int>(child.art)));
    }
    return hash;
}

}  // namespace

CListings ContainerListings(const CContentTree& tree) {
    CListings listings;
    for (std::size_t i = 0; i < tree.Size(); ++i)
        if (tree.At(i).container) listings[tree.At(i).id] = Listing(tree, tree.At(i));
    return listings;
}

// Reports containers that are new or whose hash differs. One found only in before is not reported
// itself; its loss shows in the parent, whose hash included its id.
std::vector<std::string> ChangedContainers(const CListings& before, const CListings& after) {
    std::vector<std::string> changed;
    for (const auto& entry : after) {
        auto old = before.find(entry.first);
        if (old == before.end() || old->second != entry.second) changed.push_back(entry.first);
    }
    return changed;
}

// Binary search over m_index, which relies on Build having sorted it by the same byte order as
// operator<. Gives null for an unknown id; otherwise the pointer refers into m_objects and is good
// only as long as that vector is.
const CObject* CContentTree::Find(const std::string& id) const {
    auto at = std::lower_bound(
        m_index.begin(), m_index.end(), id,
        [this](std::uint32_t index, const std::string& key) { return m_objects[index].id < key; });
    return at != m_index.end() && m_objects[*at].id == id ? &m_objects[*at] : nullptr;
}

}  // namespace upnp
}  // namespace agent
