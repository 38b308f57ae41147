#include "tools/agent/Scanner.h"
#include "os/tools.h"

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
CMediaInfo Probe(const std::string& path) {
    std::string final;
    std::int64_t size = 0;
    std::FILE* file = os::OpenCheckedFileUtf8(path.c_str(), &final, &size);
    if (file == nullptr) return CMediaInfo();
    CMediaInfo info;
    if (final == path) info = ProbeMedia(FileReader(file), size, path);
    std::fclose(file);
    return info;
}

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

std::vector<CMediaFile> CScanner::Catalog() const {
    CLock lock(m_mutex);
    std::vector<CMediaFile> files;
    for (const auto& entry : m_catalog) files.push_back(entry.second);
    return files;
}

std::size_t CScanner::Count() const {
    CLock lock(m_mutex);
    return m_catalog.size();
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
    m_new_in_pass = 0;
    std::map<std::string, CMediaFile> seen;
    std::set<std::string> entered;
    for (const CSharedFolder& folder : rules.folders) {
        std::string root;
        if (!CurrentRoot(folder, &root)) continue;  // swapped since it was shared
        Walk(root, prepared, &seen, &entered);
        if (m_stop || m_pending) return;  // the rules changed: the next pass decides
    }
    CPassSummary summary;
    {
        CLock lock(m_mutex);
        bool same = seen.size() == m_catalog.size();
        for (auto x = seen.begin(), y = m_catalog.begin(); same && x != seen.end(); ++x, ++y)
            same = x->first == y->first && x->second.size == y->second.size &&
                   x->second.kind == y->second.kind && x->second.info == y->second.info;
        if (!same) ++m_version;
        m_catalog.swap(seen);
        summary.files = m_catalog.size();
    }
    summary.new_files = m_new_in_pass;
    summary.milliseconds = os::TickCount() - start;
    if (m_done) m_done(summary);
}

bool CScanner::Wanted(const std::string& path, const CAgentState& rules,
                      bool /*is_directory*/) const {
    return !WithinAny(path, rules.hidden) && !WithinAny(path, rules.folders[0].exclusions);
}

// Walks root, a canonical path, keeping every path canonical: a link is
// replaced by where it leads, followed only when that lies inside root, and
// a folder is entered once per pass, so links back up (a loop) or to a
// folder seen already add nothing.  Depth and catalog size are bounded.
void CScanner::Walk(const std::string& root, const CAgentState& rules,
                    std::map<std::string, CMediaFile>* seen, std::set<std::string>* entered) {
    if (!entered->insert(root).second) return;  // shared twice, or inside another share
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
            if (seen->count(path) != 0) continue;  // reached by a link too
            if (seen->size() >= kMaxCatalogFiles) return;
            CMediaFile file;
            file.path = path;
            file.kind = kind;
            file.size = size;
            bool known = false;
            {
                CLock lock(m_mutex);
                auto old = m_catalog.find(path);
                if (old != m_catalog.end() && old->second.size == size) {
                    file.info = old->second.info;
                    known = true;
                }
            }
            if (!known) file.info = Probe(path);
            (*seen)[path] = file;
            bool is_new;
            {
                CLock lock(m_mutex);
                is_new = m_catalog.insert(std::make_pair(path, file)).second;
            }
            if (is_new) {
                ++m_new_in_pass;
                if (m_found) m_found(file);
                if (m_delay_ms > 0) os::SleepMs(m_delay_ms);
            }
        }
    }
}

}  // namespace agent
