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
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    if (a.title.size() != b.title.size()) return a.title.size() < b.title.size();
    return a.id < b.id;
}

std::string WithoutExtension(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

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
std::size_t FoldersAtMost(const std::vector<CContentFile>& files) {
    std::size_t folders = 0;
    const std::string* last = nullptr;
    for (const CContentFile& file : files) {
        const std::string& path = file.path;
        std::size_t common = 0;
        if (last != nullptr)
            while (common < last->size() && common < path.size() && (*last)[common] == path[common])
                ++common;
        for (std::size_t i = common; i < path.size(); ++i)
            if (Separator(path[i])) ++folders;
        last = &path;
    }
    return folders;
}

// A path's components below root (canonical, so no "." or ".."), or false
// when it is not below root.
bool Below(const std::string& path, const std::string& root, std::vector<std::string>* parts) {
    if (!PathWithin(path, root) || path.size() <= root.size()) return false;
    std::string rest = path.substr(root.size());
    parts->clear();
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = start;
        while (end < rest.size() && !Separator(rest[end])) ++end;
        if (end > start) parts->push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return !parts->empty();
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

Art ArtOf(const std::string& type, const std::string& profile) {
    if (type == "image/jpeg") return profile.empty() ? Art::kJpeg : Art::kJpegThumbnail;
    if (type == "image/png") return profile.empty() ? Art::kPng : Art::kPngThumbnail;
    return Art::kNone;
}

const char* ArtProfile(Art art) {
    return art == Art::kJpegThumbnail ? "JPEG_TN" : art == Art::kPngThumbnail ? "PNG_TN" : "";
}

std::string ParentId(const std::string& id) {
    if (id == "0") return "-1";
    const std::size_t slash = id.find_last_of('/');
    return slash == std::string::npos ? "0" : id.substr(0, slash);
}

std::string FilePath(const CObject& item) { return "/files/" + PercentEncode(item.id); }
std::string ArtPath(const CObject& item) { return "/art/" + PercentEncode(item.id); }

CContentTree::CContentTree() {
    CObject root;
    root.id = "0";
    root.title = "root";
    root.container = true;
    m_objects.push_back(root);
    m_index["0"] = 0;
}

std::size_t CContentTree::Container(const std::string& id, const std::string& title,
                                    std::size_t parent) {
    auto found = m_index.find(id);
    if (found != m_index.end()) return found->second;
    CObject object;
    object.id = id;
    object.parent = parent;
    object.title = title;
    object.container = true;
    m_objects.push_back(std::move(object));
    const std::size_t index = m_objects.size() - 1;
    m_objects[parent].children.push_back(index);
    m_index[id] = index;
    return index;
}

CContentTree::CContentTree(const std::vector<CSharedRoot>& roots,
                           const std::vector<CContentFile>& files)
    : CContentTree() {
    // Reserved whole: a vector that grows holds its old and new room at once.
    m_objects.reserve(1 + roots.size() + files.size() + FoldersAtMost(files));
    std::vector<std::size_t> root_index;
    for (const CSharedRoot& root : roots)
        root_index.push_back(
            Container(root.id, root.title.empty() ? LastComponent(root.path) : root.title, 0));
    std::vector<std::string> parts;
    for (const CContentFile& file : files) {
        // The longest root that holds the file: nested shares list a file once.
        std::size_t best = roots.size();
        for (std::size_t r = 0; r < roots.size(); ++r)
            if (PathWithin(file.path, roots[r].path) &&
                (best == roots.size() || roots[r].path.size() > roots[best].path.size()))
                best = r;
        if (best == roots.size() || !Below(file.path, roots[best].path, &parts)) continue;
        std::size_t parent = root_index[best];
        std::string relative;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            relative += (relative.empty() ? "" : "/") + parts[i];
            parent = Container(roots[best].id + "/" + relative, parts[i], parent);
        }
        relative += (relative.empty() ? "" : "/") + parts.back();
        const std::string id = roots[best].id + "/" + relative;
        if (m_index.count(id) != 0) continue;
        CObject item;
        item.id = id;
        item.parent = parent;
        item.title = WithoutExtension(parts.back());
        item.kind = file.kind;
        item.path = file.path;
        item.size = file.size;
        item.info = file.info;
        item.art = ArtOf(file.art_type, file.art_profile);
        m_objects.push_back(std::move(item));
        const std::size_t index = m_objects.size() - 1;
        m_objects[parent].children.push_back(index);
        m_index[id] = index;
    }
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
        hash = (hash ^ 0xFFu) * 1099511628211ull;  // the end of one field
    };
    for (std::size_t index : container.children) {
        const CObject& child = tree.At(index);
        add(child.id);
        add(child.title);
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

std::vector<std::string> ChangedContainers(const CListings& before, const CListings& after) {
    std::vector<std::string> changed;
    for (const auto& entry : after) {
        auto old = before.find(entry.first);
        if (old == before.end() || old->second != entry.second) changed.push_back(entry.first);
    }
    return changed;
}

const CObject* CContentTree::Find(const std::string& id) const {
    auto found = m_index.find(id);
    return found == m_index.end() ? nullptr : &m_objects[found->second];
}

}  // namespace upnp
}  // namespace agent
