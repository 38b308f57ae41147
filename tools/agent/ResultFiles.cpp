/*
 * Writes each result text to a file of its own and keeps a list of those files, oldest first, by
 * which they are later deleted. Start must come first, as it sets the folder and bounds that the
 * rest relies on. Create then sweeps out expired files, trims the list to leave one place, and
 * enters the new file at the back. The list and the deletions that go with it are handled under
 * one mutex.
 */
#include "tools/agent/ResultFiles.h"

#include <cstdio>
#include <vector>

#include "common/ResultFiles.h"
#include "os/tools.h"
#include "tools/agent/NewFiles.h"

namespace agent {

namespace {

void CollectResults(void* context, const char* name, bool is_directory, bool is_link,
                    std::int64_t) {
    // Only gathers names; Start deletes once the listing is over, so the directory does not change
    // while it is being read.
    if (is_directory || is_link || !IsResultFileName(name)) return;
    static_cast<std::vector<std::string>*>(context)->push_back(name);
}

}  // namespace

void CResultFiles::Start(const std::string& folder, const CResultLimits& limits) {
    CLock lock(m_mutex);
    m_folder = folder;
    m_limits = limits;
    // Create trims to max_files - 1; with 0 that would wrap to the largest size_t and nothing
    // would ever be trimmed.
    if (m_limits.max_files == 0) m_limits.max_files = 1;
    m_files.clear();
    std::vector<std::string> names;
    os::ListDirectoryUtf8(m_folder.c_str(), &CollectResults, &names);
    for (const std::string& name : names) os::RemoveFileUtf8((m_folder + name).c_str());
}

std::string CResultFiles::Create(const std::string& text) {
    // Sweep takes m_mutex itself, so it runs before the lock below.
    Sweep();
    CLock lock(m_mutex);
    // With a bound of 256 at most 255 files stay, and the new one makes 256.
    Trim(m_limits.max_files - 1);
    // A new file under a name nobody can guess: a link planted in the data
    // directory is never written through.
    std::string path;
    std::FILE* file = CreateUniqueFile(m_folder + kResultFilePrefix, kResultFileSuffix, &path);
    if (file == nullptr) return std::string();
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Closed even after a short write, and its result counts: buffered bytes may fail to reach the
    // disk only here.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        os::RemoveFileUtf8(path.c_str());
        return std::string();
    }
    CFile entry;
    entry.path = path;
    entry.created = os::TickCount();
    // A file missing from the list would escape both bounds until the next Start, so it is deleted
    // if the entry cannot be added.
    try {
        m_files.push_back(entry);
    } catch (...) {
        os::RemoveFileUtf8(path.c_str());
        return std::string();
    }
    return path;
}

void CResultFiles::Remove(const std::string& path) {
    CLock lock(m_mutex);
    // A path no longer listed, such as one trimmed meanwhile, is left alone.
    for (auto at = m_files.begin(); at != m_files.end(); ++at)
        if (at->path == path) {
            os::RemoveFileUtf8(path.c_str());
            m_files.erase(at);
            return;
        }
}

void CResultFiles::Sweep() {
    CLock lock(m_mutex);
    const std::uint32_t now = os::TickCount();
    // The unsigned difference survives a wrap of the tick count: created at 4294967000 and now 704
    // gives 1000. The front is the oldest, so the first file young enough ends the loop.
    while (!m_files.empty() && now - m_files.front().created >= m_limits.max_age_ms) {
        os::RemoveFileUtf8(m_files.front().path.c_str());
        m_files.pop_front();
    }
}

// Whatever the client did with a file (read and deleted it, or not), the
// name is the agent's own: removing it again removes nothing else.
void CResultFiles::Trim(std::size_t keep) {
    while (m_files.size() > keep) {
        os::RemoveFileUtf8(m_files.front().path.c_str());
        m_files.pop_front();
    }
}

std::size_t CResultFiles::Count() const {
    CLock lock(m_mutex);
    // Counts entries, including files that a client has already deleted.
    return m_files.size();
}

}  // namespace agent
