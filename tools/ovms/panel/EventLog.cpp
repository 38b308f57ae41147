/*
 * Turns library events and changes of presence into numbered entries that other threads can wait
 * for. OnEvent and AgentPresence fill an entry and hand it to Add, which numbers it, stores it and
 * wakes the waiters; the readers take the same mutex. To get the answer to its own request, a
 * caller uses Asking and LastSeq before it sends, then WaitResult with that number, and NotAsked
 * if no answer came.
 */
#include "tools/ovms/panel/EventLog.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "os/os.h"
#include "tools/ovms/panel/Explain.h"

namespace panel {

namespace {

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string EntryJson(const CEntry& entry) {
    nlohmann::json json = {{"seq", entry.seq},
                           {"time", entry.time_ms},
                           {"kind", entry.kind},
                           {"type", entry.type},
                           {"status", entry.status}};
    if (entry.kind == "event") {
        const CEventMeaning meaning = ExplainEvent(entry.type, entry.status);
        json["name"] = meaning.name;
        json["handler"] = meaning.handler;
        json["meaning"] = meaning.meaning;
        json["status_text"] = meaning.status;
        json["path"] = entry.path;
        if (entry.has_result) json["result"] = entry.result;
        if (entry.own) json["own"] = true;
    } else {
        json["present"] = entry.type == 1;
    }
    // By default dump throws on bytes that are not valid UTF-8; replace writes U+FFFD for them, so
    // an odd file name still gives an entry.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void CEventLog::OnEvent(const OVRUDidado::Event& event) {
    CEntry entry;
    entry.kind = "event";
    entry.type = static_cast<int>(event.type);
    entry.status = event.status;
    entry.path = event.file_path_utf8;
    // has_result keeps an empty result apart from an event that carries none.
    if (event.type == OVRUDidado::EventType::PathResult) {
        entry.result = event.result_utf8;
        entry.has_result = true;
    }
    Add(entry);
}

void CEventLog::AgentPresence(bool present) {
    CEntry entry;
    entry.kind = "agent";
    entry.type = present ? 1 : 0;
    Add(entry);
}

std::uint64_t CEventLog::Add(CEntry entry) {
    // Called on the library's event thread, which must not end on a throw.
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Numbered under the lock, so that m_entries stays in ascending order.
        entry.seq = ++m_seq;
        entry.time_ms = NowMs();
        if (entry.kind == "event" && entry.type == MS_EVENT_PATH_RESULT) {
            // The count lets requests for one path overlap: with two asked, the first answer
            // leaves 1, the second erases the row, and a third is not marked own.
            auto asked = m_asked.find(entry.path);
            if (asked != m_asked.end()) {
                entry.own = true;
                if (--asked->second <= 0) m_asked.erase(asked);
            }
            // At the limit a new path pushes out the first key in map order, not the oldest
            // answer; a path already kept is overwritten and needs no room.
            if (m_results.size() >= kKeptResults && m_results.count(entry.path) == 0)
                m_results.erase(m_results.begin());
            // Copied here because the move below empties entry.
            m_results[entry.path] = entry;
        }
        m_entries.push_back(std::move(entry));
        while (m_entries.size() > kLogEntries) m_entries.pop_front();
        m_changed.notify_all();
        return m_seq;
    } catch (...) {
        // Numbering starts at 1, so 0 can stand for a failure.
        return 0;
    }
}

std::uint64_t CEventLog::LastSeq() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seq;
}

std::vector<CEntry> CEventLog::Since(std::uint64_t seq, std::size_t max) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<CEntry> out;
    for (const CEntry& entry : m_entries) {
        if (entry.seq <= seq) continue;
        out.push_back(entry);
        if (out.size() >= max) break;
    }
    return out;
}

bool CEventLog::WaitAfter(std::uint64_t seq, int milliseconds) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Tested under the lock before the wait, so an entry added just before the call is not slept
    // through.
    if (m_seq > seq) return true;
    m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds));
    return m_seq > seq;
}

void CEventLog::Wake() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

void CEventLog::Asking(const std::string& path) {
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Bounded: requests are answered or taken back, but a path is never
        // kept for ever on the agent's word alone.
        if (m_asked.size() >= kKeptResults && m_asked.count(path) == 0)
            m_asked.erase(m_asked.begin());
        ++m_asked[path];
    } catch (...) {
        // Out of memory: the answer is then listed as any event is.
    }
}

void CEventLog::NotAsked(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto asked = m_asked.find(path);
    // The answer may have come first and used up the count; then there is nothing to take back.
    if (asked != m_asked.end() && --asked->second <= 0) m_asked.erase(asked);
}

bool CEventLog::WaitResult(const std::string& path, std::uint64_t after, int milliseconds,
                           CEntry* out) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // An older answer for the path does not count: with after at 40, a kept entry 38 is passed
    // over and 41 ends the wait. Wake does not end it, because the condition is tested again.
    const bool found = m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
        auto it = m_results.find(path);
        return it != m_results.end() && it->second.seq > after;
    });
    if (found) *out = m_results[path];
    return found;
}

}  // namespace panel
