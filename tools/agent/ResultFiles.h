// The result files the agent leaves in the data directory for the clients
// (one per resource request, named in its 1006 event).  A client deletes a
// file once it has read it, but nothing obliges it to: a client that asks
// and never reads would fill the directory.  So the agent keeps a bounded
// list of the files it created, and removes the oldest beyond the number,
// and every one older than the age, itself.  Files of an earlier run (by
// their name form alone, common/ResultFiles.h; links left alone) are
// removed at the start.
#ifndef TOOLS_AGENT_RESULTFILES_H
#define TOOLS_AGENT_RESULTFILES_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "tools/agent/Common.h"

namespace agent {

struct CResultLimits {
    std::size_t max_files = 256;        // kept at once; the oldest goes first
    std::uint32_t max_age_ms = 600000;  // a file older than this is removed
};

class CResultFiles {
public:
    CResultFiles() = default;
    CResultFiles(const CResultFiles&) = delete;
    CResultFiles& operator=(const CResultFiles&) = delete;

    // The folder (ending in its separator) and the bounds.  Removes the
    // result files an earlier run left there.
    void Start(const std::string& folder, const CResultLimits& limits);
    // A new result file holding text; its path, or "" when it could not be
    // written whole.  Makes room first.
    std::string Create(const std::string& text);
    // Removes a file that Create made, whose event cannot go out.
    void Remove(const std::string& path);
    // Removes the files past their age.
    void Sweep();
    std::size_t Count() const;

private:
    struct CFile {
        std::string path;
        std::uint32_t created;  // TickCount
    };
    void Trim(std::size_t keep);  // under m_mutex

    std::string m_folder;
    CResultLimits m_limits;
    mutable CMutex m_mutex;     // guards m_files
    std::deque<CFile> m_files;  // oldest first
};

}  // namespace agent

#endif  // TOOLS_AGENT_RESULTFILES_H
