#include "tools/agent/Scanner.h"
#include "os/tools.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace agent {

namespace {

std::string Join(const std::string& folder, const char* name) {
    if (!folder.empty() &&
        (folder[folder.size() - 1] == '/' || folder[folder.size() - 1] == OS_SEP_CHAR))
        return folder + name;
    return folder + OS_SEP + name;
}

struct CEntry {
    std::string name;
    bool is_directory;
    bool is_link;
    std::int64_t size;
};

void Collect(void* context, const char* name, bool is_directory, bool is_link, std::int64_t size) {
    static_cast<std::vector<CEntry>*>(context)->push_back(
        CEntry{name, is_directory, is_link, size});
}

// The path and, when it exists, its canonical form: rules match either.
std::vector<std::string> Forms(const std::vector<std::string>& paths) {
    std::vector<std::string> forms;
    for (const std::string& path : paths) {
        forms.push_back(path);
        std::string canonical;
        if (os::CanonicalPathUtf8(path.c_str(), &canonical) && canonical != path)
            forms.push_back(canonical);
    }
    return forms;
}

bool WithinAny(const std::string& path, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders)
        if (PathWithin(path, folder)) return true;
    return false;
}

int MinimumFor(int kind, const CAgentState& rules) {
    switch (kind) {
        case kKindAudio:
            return rules.audio_min;
        case kKindVideo:
            return rules.video_min;
        case kKindImage:
            return rules.image_min;
        default:
            return 0;
    }
}

// What the file tells of itself, read from the file opened once and only
// when that is the file the walk judged (no link swapped in meanwhile).
// The file's first kProbeHead bytes are read at once: the probe asks for
// many small pieces near the start, and each read of its own is a seek and
// a system call (under Wine a costly one).  So a file is read for at most
// kProbeHead + kMaxProbeBytes.
const std::size_t kProbeHead = 64 * 1024;

CMediaInfo Probe(const std::string& path) {
    std::string final;
    std::int64_t size = 0;
    std::FILE* file = os::OpenCheckedFileUtf8(path.c_str(), &final, &size, os::kCheckedToProbe);
    if (file == nullptr) return CMediaInfo();
    CMediaInfo info;
    if (final == path) {
        std::vector<unsigned char> head(
            static_cast<std::size_t>(std::min<std::int64_t>(size, kProbeHead)));
        head.resize(head.empty() ? 0 : std::fread(head.data(), 1, head.size(), file));
        const ReadAt rest = FileReader(file);
        info = ProbeMedia(
            [&](std::int64_t offset, unsigned char* buffer, std::size_t n) -> std::size_t {
                if (offset >= 0 && static_cast<std::uint64_t>(offset) <= head.size() &&
                    n <= head.size() - static_cast<std::size_t>(offset)) {
                    std::memcpy(buffer, head.data() + offset, n);
                    return n;
                }
                return rest(offset, buffer, n);
            },
            size, path);
    }
    std::fclose(file);
    return info;
}

bool PathBefore(const CMediaFile& a, const CMediaFile& b) { return a.path < b.path; }

const CMediaFile* FindIn(const CCatalog& catalog, const std::string& path) {
    auto at = std::lower_bound(
        catalog.begin(), catalog.end(), path,
        [](const CMediaFile& file, const std::string& key) { return file.path < key; });
    return at != catalog.end() && at->path == path ? &*at : nullptr;
}

// The folder a path lies in, as the walk enters it: with its separator
// when it is a root ("C:\", "/").
bool FolderEntered(const std::string& path, const std::set<std::string>& entered) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] != '/' && path[end - 1] != OS_SEP_CHAR) --end;
    if (end == 0) return false;
    return entered.count(path.substr(0, end - 1)) != 0 || entered.count(path.substr(0, end)) != 0;
}

// The files the facts are read of between two writes into the catalog.
const std::size_t kFactsBatch = 256;
// A pass reads the facts of this many files new to it as it finds them
// (a change of a few files shows them at once, in one change of the
// catalog); those of the files it finds beyond wait for the catalog to be
// whole.
const std::size_t kFactsInPass = 1000;

}  // namespace

CScanner::CScanner(Rules rules, Found found, int delay_ms)
    : m_rules(std::move(rules)), m_found(std::move(found)), m_delay_ms(delay_ms) {}

bool CScanner::Start(bool paused) {
    m_paused = paused;
    m_stop = false;
    m_wake = os::NewEvent();
    if (m_wake == nullptr) return false;
    m_thread = RunThread([this] { Loop(); });
    return m_thread != nullptr;
}

void CScanner::Stop() {
    if (m_thread != nullptr) {
        m_stop = true;
        os::SignalEvent(m_wake);
        os::WaitThread(m_thread, -1);
        os::CloseThread(m_thread);
        m_thread = nullptr;
    }
    os::FreeEvent(m_wake);
    m_wake = nullptr;
}

void CScanner::Rescan() {
    m_pending = true;
    if (m_wake != nullptr) os::SignalEvent(m_wake);
}

int CScanner::State() const {
    if (m_paused && (m_running || m_pending)) return kScanPaused;
    return m_running || m_pending ? kScanRunning : kScanIdle;
}

std::shared_ptr<CCatalog> CScanner::Merged() const {
    std::shared_ptr<CCatalog> merged = std::make_shared<CCatalog>();
    if (m_catalog) {
        merged->reserve(m_catalog->size() + m_new_in_pass);
        *merged = *m_catalog;
    }
    for (const CMediaFile& file : m_pass)
        if (!m_catalog || FindIn(*m_catalog, file.path) == nullptr) merged->push_back(file);
    std::sort(merged->begin(), merged->end(), PathBefore);
    return merged;
}

// While a pass is under way the files it found new are in the catalog
// from the moment they are reported; the files it has not reached yet
// stay as the last pass left them.
std::shared_ptr<const CCatalog> CScanner::Catalog() const {
    CLock lock(m_mutex);
    if (m_new_in_pass == 0) {
        if (m_catalog) return m_catalog;
        return std::make_shared<const CCatalog>();
    }
    return Merged();
}

std::size_t CScanner::Count() const {
    CLock lock(m_mutex);
    return (m_catalog ? m_catalog->size() : 0) + m_new_in_pass;
}

void CScanner::Loop() {
    while (!m_stop) {
        if (!m_pending) {
            os::WaitEvents(&m_wake, 1, 500);
            continue;
        }
        m_running = true;
        m_pending = false;
        Pass();
        if (!m_pending && !m_stop) ReadFacts();
        m_running = false;
    }
}

bool CScanner::WaitWhilePaused() {
    while (m_paused && !m_stop) os::SleepMs(20);
    return !m_stop;
}

void CScanner::Pass() {
    CAgentState rules = m_rules();
    // Exclusions and hidden paths in both forms, once per pass.
    std::vector<std::string> exclusions;
    for (const CSharedFolder& folder : rules.folders)
        exclusions.insert(exclusions.end(), folder.exclusions.begin(), folder.exclusions.end());
    CAgentState prepared = rules;
    prepared.hidden = Forms(rules.hidden);
    prepared.folders.clear();
    CSharedFolder all;
    all.exclusions = Forms(exclusions);
    prepared.folders.push_back(all);

    const std::uint32_t start = os::TickCount();
    {
        CLock lock(m_mutex);
        m_pass.clear();
        m_pass.reserve(m_catalog ? m_catalog->size() : 0);
        m_new_in_pass = 0;
    }
    m_read_in_pass = 0;
    std::set<std::string> entered;
    bool whole = true;
    for (const CSharedFolder& folder : rules.folders) {
        std::string root;
        if (!CurrentRoot(folder, &root)) continue;  // swapped since it was shared
        Walk(root, prepared, &entered);
        if (m_stop || m_pending) {  // the rules changed: the next pass decides
            whole = false;
            break;
        }
    }
    CPassSummary summary;
    {
        CLock lock(m_mutex);
        if (!whole) {
            // What it reported stays in the catalog until a whole pass
            // (a tree built before it was found shows it after).
            if (m_new_in_pass != 0) {
                m_catalog = Merged();
                ++m_version;
            }
            m_pass.clear();
            m_new_in_pass = 0;
            return;
        }
        std::sort(m_pass.begin(), m_pass.end(), PathBefore);
        const CCatalog empty;
        const CCatalog& old = m_catalog ? *m_catalog : empty;
        bool same = m_pass.size() == old.size();
        for (std::size_t i = 0; same && i < m_pass.size(); ++i)
            same = m_pass[i].path == old[i].path && m_pass[i].size == old[i].size &&
                   m_pass[i].kind == old[i].kind && m_pass[i].info == old[i].info;
        if (!same) ++m_version;
        m_catalog = std::make_shared<CCatalog>(std::move(m_pass));
        m_pass = std::vector<CMediaFile>();
        summary.files = m_catalog->size();
        summary.new_files = m_new_in_pass;
        m_new_in_pass = 0;
    }
    summary.milliseconds = os::TickCount() - start;
    if (m_done) m_done(summary);
}

// The facts of the files the last pass found new or resized beyond those
// it read itself: one open and a few bounded reads each, after the catalog
// is whole, so that players see every file first.  A new pass comes first (the files left are read after
// it); a pause holds it.
void CScanner::ReadFacts() {
    const std::uint32_t start = os::TickCount();
    CCatalog* catalog = m_catalog.get();  // replaced only on this thread
    if (catalog == nullptr) return;
    std::vector<std::pair<std::size_t, CMediaInfo>> read;
    CFactsSummary summary;
    bool changed = false;
    for (std::size_t i = 0; i < catalog->size() && !m_stop; ++i) {
        if ((*catalog)[i].probed) continue;
        if (!WaitWhilePaused() || m_pending) break;
        read.emplace_back(i, Probe((*catalog)[i].path));
        ++summary.files;
        if (read.size() >= kFactsBatch) {
            CLock lock(m_mutex);
            changed = WriteFacts(&read, false) || changed;
            catalog = m_catalog.get();
        }
    }
    if (summary.files == 0) return;
    {
        CLock lock(m_mutex);
        if (WriteFacts(&read, true) || changed) ++m_version;
    }
    summary.milliseconds = os::TickCount() - start;
    if (m_facts_done && !m_pending && !m_stop) m_facts_done(summary);
}

// A catalog that a tree being built holds is not written into: the facts
// wait for the next batch, and at the end go into a copy.
bool CScanner::WriteFacts(std::vector<std::pair<std::size_t, CMediaInfo>>* read, bool force) {
    if (read->empty()) return false;
    if (m_catalog.use_count() != 1) {
        if (!force) return false;
        m_catalog = std::make_shared<CCatalog>(*m_catalog);
    } else {
        // Alone now: every other holder's reads came before its release of
        // the catalog (copies are only made under m_mutex, which is held).
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    bool changed = false;
    for (const auto& entry : *read) {
        CMediaFile& file = (*m_catalog)[entry.first];
        changed = changed || file.info != entry.second;
        file.info = entry.second;
        file.probed = true;
    }
    read->clear();
    return changed;
}

bool CScanner::Wanted(const std::string& path, const CAgentState& rules,
                      bool /*is_directory*/) const {
    return !WithinAny(path, rules.hidden) && !WithinAny(path, rules.folders[0].exclusions);
}

// Walks root, a canonical path, keeping every path canonical: a link is
// replaced by where it leads, followed only when that lies inside root, and
// a folder is entered once per pass, so links back up (a loop) or to a
// folder seen already add nothing.  Depth and catalog size are bounded.
// Walks root, a canonical path, keeping every path canonical: a link is
// replaced by where it leads, followed only when that lies inside root, and
// a folder is entered once per pass, so links back up (a loop) or to a
// folder seen already add nothing.  A file reached through a link counts
// once: not when its folder is walked too (that walk lists it), nor twice
// through links.  Depth and catalog size are bounded.
void CScanner::Walk(const std::string& root, const CAgentState& rules,
                    std::set<std::string>* entered) {
    if (!entered->insert(root).second) return;  // shared twice, or inside another share
    std::set<std::string> linked;               // files reached through a link
    std::vector<std::pair<std::string, int>> stack{{root, 0}};
    while (!stack.empty() && !m_stop && !m_pending) {
        const std::string folder = stack.back().first;
        const int depth = stack.back().second;
        stack.pop_back();
        if (!Wanted(folder, rules, true)) continue;
        std::vector<CEntry> entries;
        os::ListDirectoryUtf8(folder.c_str(), &Collect, &entries);
        for (const CEntry& entry : entries) {
            if (!WaitWhilePaused() || m_pending) return;
            std::string path = Join(folder, entry.name.c_str());
            std::int64_t size = entry.size;
            if (entry.is_link) {
                std::string target;
                if (!os::CanonicalPathUtf8(path.c_str(), &target) || !PathWithin(target, root))
                    continue;  // leads nowhere, or out of the share
                path = target;
                if (!entry.is_directory) size = os::FileSizeUtf8(target.c_str());
            }
            if (entry.is_directory) {
                if (depth < kMaxScanDepth && entered->insert(path).second)
                    stack.push_back(std::make_pair(path, depth + 1));
                continue;
            }
            const int kind = MediaKind(path);
            if (kind == kKindNone || size < MinimumFor(kind, rules) || !Wanted(path, rules, false))
                continue;
            if (entry.is_link) {
                if (FolderEntered(path, *entered) || !linked.insert(path).second) continue;
            } else if (!linked.empty() && linked.count(path) != 0) {
                continue;  // reached through a link before
            }
            if (m_pass.size() >= kMaxCatalogFiles) return;
            CMediaFile file;
            file.path = path;
            file.kind = kind;
            file.size = size;
            const CMediaFile* old = m_catalog ? FindIn(*m_catalog, path) : nullptr;
            if (old != nullptr && old->size == size) {
                file.info = old->info;
                file.probed = old->probed;
            } else if (m_read_in_pass < kFactsInPass) {
                file.info = Probe(path);
                file.probed = true;
                ++m_read_in_pass;
            }
            {
                CLock lock(m_mutex);
                m_pass.push_back(std::move(file));
                if (old == nullptr) ++m_new_in_pass;
            }
            if (old == nullptr) {
                if (m_found) m_found(m_pass.back());
                if (m_delay_ms > 0) os::SleepMs(m_delay_ms);
            }
        }
    }
}

}  // namespace agent
