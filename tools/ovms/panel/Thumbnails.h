// The pictures the agent took as thumbnails, by media file, for the page to
// show: a bounded store, safe to use from the request threads at once.
#ifndef TOOLS_OVMS_PANEL_THUMBNAILS_H
#define TOOLS_OVMS_PANEL_THUMBNAILS_H

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace panel {

class CThumbnails {
public:
    explicit CThumbnails(std::size_t capacity) : m_capacity(capacity) {}

    // Keeps the picture of a file, replacing its earlier one; when the store
    // is full, a new file's picture takes the place of the first by path.
    void Keep(const std::string& path, const std::string& bytes);
    // The picture kept for a file, or "" for none.
    std::string Find(const std::string& path) const;
    std::size_t Size() const;

private:
    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_pictures;  // path -> the bytes the agent took
};

}  // namespace panel

#endif  // TOOLS_OVMS_PANEL_THUMBNAILS_H
