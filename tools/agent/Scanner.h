// The background scan over the shared folders: media files by extension and
// the minimum size of their kind, leaving out excluded and hidden folders
// and files, and links that lead out of the shared folder or back into a
// folder walked already.  Each pass builds the catalog anew; a file that was not in the
// catalog before is reported as found.  The scan can be paused between two
// files and goes on where it stopped.
#ifndef TOOLS_AGENT_SCANNER_H
#define TOOLS_AGENT_SCANNER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "os/os.h"
#include "tools/agent/Common.h"
#include "tools/agent/MediaInfo.h"
#include "tools/agent/State.h"

namespace agent {

// Bounds of one pass: folders deeper below a shared folder are not
// entered, and the catalog stops growing at this many files.
const int kMaxScanDepth = 64;
const std::size_t kMaxCatalogFiles = 1000000;

// The values of SCANSTATE.
const int kScanIdle = 0;
const int kScanRunning = 1;
const int kScanPaused = 2;

// What one whole pass found, for the agent's summary line.
struct CPassSummary {
    std::size_t files = 0;      // in the catalog after the pass
    std::size_t new_files = 0;  // reported as found during it
    std::uint32_t milliseconds = 0;
};

// What reading the facts of the files new to a pass found.
struct CFactsSummary {
    std::size_t files = 0;  // read
    std::uint32_t milliseconds = 0;
};

struct CMediaFile {
    std::string path;
    std::int64_t size = 0;
    CMediaInfo info;
    int kind = kKindNone;
    // info was read from the file.  Of a file new to the catalog or resized
    // the pass reads it at once, or, beyond its first thousand, once it has
    // made the catalog whole.
    bool probed = false;
};

// Sorted by path, each path once.
typedef std::vector<CMediaFile> CCatalog;

class CScanner {
public:
    // Rules: a copy of the state taken at the start of each pass.  Found: a
    // file new to the catalog, called on the scan thread.
    typedef std::function<CAgentState()> Rules;
    typedef std::function<void(const CMediaFile&)> Found;

    CScanner(Rules rules, Found found, int delay_ms);
    ~CScanner() { Stop(); }
    CScanner(const CScanner&) = delete;
    CScanner& operator=(const CScanner&) = delete;

    // Called on the scan thread when a pass has walked every shared folder;
    // set before Start.  A pass cut short by a change of the rules is not
    // summed up: the pass that follows at once is.
    void SetPassDone(std::function<void(const CPassSummary&)> done) { m_done = std::move(done); }
    // Called when the facts of the files a pass found new are read (the
    // scan's state is running until then); set before Start.
    void SetFactsDone(std::function<void(const CFactsSummary&)> done) {
        m_facts_done = std::move(done);
    }

    bool Start(bool paused);
    void Stop();
    // A new pass.  One under way stops at its next file and the new one
    // starts at once with the rules as they are now, so a folder unshared
    // during a scan is walked no further; files it reported already stay
    // reported (the catalog keeps them until the new pass ends).
    void Rescan();
    void Pause() { m_paused = true; }
    void Resume() { m_paused = false; }
    int State() const;
    // The catalog as it is now, shared (no copy) while no pass is under way.
    std::shared_ptr<const CCatalog> Catalog() const;
    std::size_t Count() const;
    // Moves on with every pass that changed the catalog.
    std::uint32_t Version() const { return m_version.load(); }

private:
    void Loop();
    void Pass();
    void ReadFacts();
    // Writes the facts read into the catalog when nobody else holds it
    // (force: into a copy otherwise); under m_mutex.  Whether a fact changed.
    bool WriteFacts(std::vector<std::pair<std::size_t, CMediaInfo>>* read, bool force);
    std::shared_ptr<CCatalog> Merged() const;  // the catalog and this pass's new files
    void Walk(const std::string& root, const CAgentState& rules, std::set<std::string>* entered);
    bool Wanted(const std::string& path, const CAgentState& rules, bool is_directory) const;
    bool WaitWhilePaused();  // false when stopping

    Rules m_rules;
    Found m_found;
    std::function<void(const CPassSummary&)> m_done;
    std::function<void(const CFactsSummary&)> m_facts_done;
    int m_delay_ms;
    os::thread_t m_thread = nullptr;
    os::event_t m_wake = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_pending{false};
    std::atomic<std::uint32_t> m_version{0};
    // Guards m_catalog, m_pass and m_new_in_pass.  Only the scan thread
    // writes them, so it reads them without the lock.
    mutable CMutex m_mutex;
    std::shared_ptr<CCatalog> m_catalog;
    std::vector<CMediaFile> m_pass;  // what the pass under way found, in its order
    std::size_t m_new_in_pass = 0;   // of m_pass, those not in m_catalog
    std::size_t m_read_in_pass = 0;  // facts read by the pass itself; scan thread only
};

}  // namespace agent

#endif  // TOOLS_AGENT_SCANNER_H
