// The panel's event handler: every event of the library, and every change
// of the agent's presence that the panel notices, becomes one entry of a
// bounded log with a sequence number.  Streams to browsers wait on it and
// send what is new; a resource request waits on it for its answer.
#ifndef TOOLS_OVMS_PANEL_EVENTLOG_H
#define TOOLS_OVMS_PANEL_EVENTLOG_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "OVRUDidado.hpp"

namespace panel {

const std::size_t kLogEntries = 500;
const std::size_t kKeptResults = 256;

struct CEntry {
    std::uint64_t seq = 0;
    std::int64_t time_ms = 0;  // since 1970
    std::string kind;          // "event" or "agent"
    int type = 0;              // event type; for "agent" 1 back, 0 away
    int status = 0;
    std::string path;
    std::string result;
    bool has_result = false;
    bool own = false;  // a 1006 that answers the panel's own request
};

// The entry as the browser gets it, with the words for its numbers.
std::string EntryJson(const CEntry& entry);

class CEventLog {
public:
    CEventLog() = default;
    CEventLog(const CEventLog&) = delete;
    CEventLog& operator=(const CEventLog&) = delete;

    // An event from the C++ layer's event bridge, on the library's event thread.
    void OnEvent(const OVRUDidado::Event& event);
    void AgentPresence(bool present);
    std::uint64_t Add(CEntry entry);

    std::uint64_t LastSeq() const;
    // Entries after seq, oldest first, at most max.
    std::vector<CEntry> Since(std::uint64_t seq, std::size_t max) const;
    // Waits until an entry after seq exists, the time passes or Wake is
    // called; true when there is something new.
    bool WaitAfter(std::uint64_t seq, int milliseconds) const;
    void Wake() const;
    // The first answer to a resource request for path that came after seq.
    bool WaitResult(const std::string& path, std::uint64_t after, int milliseconds, CEntry* out);
    // The panel asks the agent for path's details: the next answer for path
    // is the panel's own (marked so, and kept out of the page's event log,
    // whoever of the panel's users asked).  NotAsked takes it back, for a
    // request refused or not answered in time.
    void Asking(const std::string& path);
    void NotAsked(const std::string& path);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<CEntry> m_entries;
    std::map<std::string, CEntry> m_results;  // the last 1006 per path
    std::map<std::string, int> m_asked;       // answers awaited per path
    std::uint64_t m_seq = 0;
};

}  // namespace panel

#endif  // TOOLS_OVMS_PANEL_EVENTLOG_H
