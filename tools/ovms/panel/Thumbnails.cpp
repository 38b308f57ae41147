/*
 * Stores pictures in a map sorted by path, with one mutex held for every access.
 */
#include "tools/ovms/panel/Thumbnails.h"

namespace panel {

void CThumbnails::Keep(const std::string& path, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // At capacity 0 the map stays empty, and erasing its begin() below would be undefined.
    if (m_capacity == 0) return;
    if (m_pictures.size() >= m_capacity && m_pictures.count(path) == 0)
        m_pictures.erase(m_pictures.begin());
    m_pictures[path] = bytes;
}

std::string CThumbnails::Find(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_pictures.find(path);
    // Returned as a copy, since another thread may evict the entry once the lock is released.
    return found != m_pictures.end() ? found->second : std::string();
}

std::size_t CThumbnails::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pictures.size();
}

}  // namespace panel
