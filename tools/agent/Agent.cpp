#include "tools/agent/Agent.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <random>

#include "supervision/CommonSettings.h"
#include "supervision/DataPaths.h"
#include "tools/agent/Events.h"
#include "os/tools.h"
#include "tools/common/Escape.h"
#include "tools/common/Failures.h"
#include "tools/agent/Registrations.h"

namespace agent {

const char kAgentVersion[] = "2.2.0";
const char kInstanceLockFile[] = "OVMSAgent.lock";

namespace {

const char kServerSettingsFile[] = "OVMSServer.ini";
const char kListenPortKey[] = "ListenPort ";  // the key's name ends in a blank
const char kAlbumArtFolder[] = "VivovaAlbumArt";
const char kRestartPrefix[] = "Global\\EventTimeOut ";
// Hosts that are gone are looked for at every registration, and before an
// event goes out when the last look is older than this.
const std::uint32_t kPruneIntervalMs = 5000;

// "uuid:" and 32 random hexadecimal digits in the 8-4-4-4-12 form, version 4.
std::string NewUdn() {
    std::random_device device;
    std::mt19937_64 generator((static_cast<std::uint64_t>(device()) << 32) ^ device() ^
                              static_cast<std::uint64_t>(os::UnixTime()) ^ os::TickCount());
    static const char kHex[] = "0123456789abcdef";
    std::string udn = "uuid:";
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) udn += '-';
        int digit = static_cast<int>(generator() & 15);
        if (i == 12)
            digit = 4;
        else if (i == 16)
            digit = 8 | (digit & 3);
        udn += kHex[digit];
    }
    return udn;
}

}  // namespace

CAgent::CAgent(const CAgentOptions& options)
    : m_options(options),
      m_http([this](const tools::CHttpRequest& request) { return m_routes(request); },
             options.http),
      m_connections(options.max_connections, kEvictAfterIdleMs) {
    m_routes.Add("GET", "/",
                 [this](const tools::CHttpRequest& request) { return ServeUrl(request); });
}

CAgent::~CAgent() { Stop(); }

// Names in a line (files, folders, requests) come from whoever made them:
// their control characters are shown escaped.
void CAgent::Log(const std::string& line) const {
    if (m_options.quiet) return;
    os::LocalTime now;
    os::NowLocal(&now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", now.hour, now.minute, now.second,
                  now.millisecond);
    // One write a line, so lines of several threads never interleave; a
    // console gets it in UTF-16, whatever its code page.
    os::WriteStandard(1, std::string(stamp) + " ovms-agent: " + tools::EscapeControls(line) + "\n");
}

bool CAgent::Start() {
    m_stop = false;
    if (!OpenDataDirectory() || !LoadSavedState()) return false;
    OpenRestartEvent();
    if (!StartListeners()) return false;
    if (!StartScanner()) {
        Stop();
        return false;
    }
    if (!StartWorkers()) {
        m_error = "cannot start the connections' watch";
        Stop();
        return false;
    }
    m_accept_thread = RunThread([this] { AcceptLoop(); });
    if (m_restart_event != nullptr) m_restart_thread = RunThread([this] { RestartWatch(); });
    if (m_accept_thread == nullptr) {
        m_error = "cannot start the listener thread";
        Stop();
        return false;
    }
    Log("data directory " + m_data_dir);
    Log("listening on port " + std::to_string(Port()) + ", files over HTTP on port " +
        std::to_string(HttpPort()) + ", restart event \"" + m_restart_name + "\"");
    return true;
}

// The data directory, found or made, locked against a second agent, with
// the album-art folder in it.
bool CAgent::OpenDataDirectory() {
    if (!m_options.data_dir.empty()) {
        m_data_dir = m_options.data_dir;
        if (m_data_dir.back() != OS_SEP_CHAR && m_data_dir.back() != '/') m_data_dir += OS_SEP_CHAR;
        CreatePath(m_data_dir.c_str());
    } else {
        char directory[kDataDirectorySize];
        if (!ComputeDataDirectory(directory, sizeof directory)) {
            m_error = "the data directory cannot be determined";
            return false;
        }
        m_data_dir = directory;
        CreatePath(directory);
    }
    if (!os::IsDirectory(m_data_dir.c_str())) {
        m_error = "cannot create the data directory " + m_data_dir;
        return false;
    }
    // Before anything of the directory is read or written: a second agent
    // leaves the running one's state, port and restart event alone.
    if (!LockDataDirectory()) return false;
    // The album-art folder belongs to the agent: clients only look for it
    // before they leave thumbnails there.
    os::MakeDirectory((m_data_dir + kAlbumArtFolder).c_str());
    // Thumbnails are read only from below this path; were the folder a
    // link, what it leads to would lie elsewhere and be refused.
    std::string canonical_data_dir;
    if (os::CanonicalPathUtf8(m_data_dir.c_str(), &canonical_data_dir))
        m_album_art = canonical_data_dir + OS_SEP + kAlbumArtFolder;
    m_results.Start(m_data_dir, m_options.results);
    return true;
}

// The state of earlier runs (or a new one, with its UDN), saved at once
// when starting changed it.
bool CAgent::LoadSavedState() {
    m_state_path = m_data_dir + kStateFileName;
    if (m_options.reset) os::RemoveFileUtf8(m_state_path.c_str());
    RemoveStateTemporaries(m_state_path);
    {
        CLock lock(m_mutex);
        std::string reason;
        if (os::PathExists(m_state_path.c_str()) && !LoadState(m_state_path, &m_state, &reason)) {
            m_error = "the state file " + m_state_path + " cannot be used: " + reason +
                      "; it is left as it is: mend it or move it away to start afresh";
            return false;
        }
        // Registrations of earlier runs whose hosts have gone since, or more
        // than the bound (from an agent without one), are dropped now.
        bool changed = PruneRegistrations(&m_state.client_ports, PortAbandoned);
        m_last_prune = os::TickCount();
        // Shares from a file of an older agent have no recorded root: it is
        // recorded as it is now.  A root that changed while the agent was
        // away stays refused until the folder is shared again.
        for (CSharedFolder& folder : m_state.folders) {
            std::string root;
            if (!folder.root.empty()) {
                if (!CurrentRoot(folder, &root))
                    Log("the shared folder " + folder.path + " is no longer the folder " +
                        folder.root +
                        " that was shared: nothing of it is served until it is "
                        "shared again");
                continue;
            }
            if (RecordRoot(&folder)) changed = true;
        }
        if (m_state.udn.empty()) {
            m_state.udn = NewUdn();  // generated once, then kept in the state file
            if (m_state.friendly_name.empty()) m_state.friendly_name = "Ostravine Media Server";
            changed = true;
        }
        if (changed && !SaveState(m_state_path, m_state)) {
            m_error = "cannot write the state file " + m_state_path;
            return false;
        }
        m_saved_state = m_state;
        m_saved_bytes = StateToJson(m_state).size();
    }
    return true;
}

void CAgent::OpenRestartEvent() {
    char service[kServiceNameSize];
    ReadServiceName(service, sizeof service);
    m_restart_name = std::string(kRestartPrefix) + service;
    if (!m_options.supervised) m_restart_event = os::CreateNamedEvent(m_restart_name.c_str());
    if (m_restart_event == nullptr && !m_options.supervised)
        Log("cannot create the restart event \"" + m_restart_name +
            "\"; restarts by clients are off");
}

// The media server's routes and interfaces, the HTTP server (on every
// address when interfaces are chosen: the media server answers only those),
// then the protocol's listener and its port in the settings file.
bool CAgent::StartListeners() {
    if (!PrepareMediaServer()) return false;
    if (!m_http.Start(m_networks.empty() ? os::kLoopback : 0, m_options.http_port)) {
        m_error = tools::WithCause(
            "cannot listen for HTTP on port " + std::to_string(m_options.http_port),
            m_http.StartError());
        return false;
    }
    if (!OpenListener(m_options.port) || !WritePort()) {
        m_error = m_listener == os::kNoSocket
                      ? tools::WithCause("cannot listen on port " + std::to_string(m_options.port),
                                         m_listen_error)
                      : "cannot write the port to " + m_data_dir + kServerSettingsFile;
        m_http.Stop();
        CloseListener();
        return false;
    }
    return true;
}

bool CAgent::StartScanner() {
    m_scanner.reset(new (std::nothrow) CScanner(
        [this] {
            CLock lock(m_mutex);
            return m_state;
        },
        [this](const CMediaFile& file) {
            bool discovery;
            {
                CLock lock(m_mutex);
                discovery = (m_state.log_state & kLogDiscovery) != 0;
            }
            if (m_options.verbose || discovery) Log("scan found " + file.path);
            SendEvent(EventTargets(),
                      BuildEventDatagram(1001, file.kind, file.path, std::string()));
        },
        m_options.scan_delay_ms));
    if (m_scanner)
        m_scanner->SetPassDone([this](const CPassSummary& summary) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f", summary.milliseconds / 1000.0);
            Log("scan done: " + std::to_string(summary.files) +
                (summary.files == 1 ? " file in " : " files in ") + seconds + " s" +
                (summary.new_files > 0 ? " (" + std::to_string(summary.new_files) + " new)" : ""));
        });
    if (m_scanner)
        m_scanner->SetFactsDone([this](const CFactsSummary& summary) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f", summary.milliseconds / 1000.0);
            Log("media facts read: " + std::to_string(summary.files) +
                (summary.files == 1 ? " file in " : " files in ") + seconds + " s");
        });
    bool paused;
    {
        CLock lock(m_mutex);
        paused = m_state.scan_paused;
    }
    if (!m_scanner || !m_scanner->Start(paused)) {
        m_error = "cannot start the scan thread";
        return false;
    }
    m_scanner->Rescan();
    if (!m_media->Start(m_networks)) {
        m_error = "the media server cannot start on the chosen interfaces";
        return false;
    }
    return true;
}

void CAgent::Stop() {
    m_stop = true;
    if (m_accept_thread != nullptr) {
        os::WaitThread(m_accept_thread, -1);
        os::CloseThread(m_accept_thread);
        m_accept_thread = nullptr;
    }
    CloseListener();
    StopWorkers();
    if (m_restart_thread != nullptr) {
        os::WaitThread(m_restart_thread, -1);
        os::CloseThread(m_restart_thread);
        m_restart_thread = nullptr;
    }
    os::CloseNamedEvent(m_restart_event);
    m_restart_event = nullptr;
    if (m_media) m_media->Stop();
    m_http.Stop();
    if (m_scanner) m_scanner->Stop();
    os::UnlockFileUtf8(m_instance_lock);
    m_instance_lock = nullptr;
}

bool CAgent::LockDataDirectory() {
    if (m_instance_lock != nullptr) return true;
    const std::string path = m_data_dir + kInstanceLockFile;
    int error = 0;
    switch (const int result = os::LockFileUtf8(path.c_str(), &m_instance_lock, &error)) {
        case os::kLockTaken:
            return true;
        case os::kLockHeld:
            m_error = "another agent is running on the data directory " + m_data_dir +
                      " (it holds the lock of " + path + "); stop it first";
            return false;
        default:
            m_error = tools::LockFailure(path, result, error);
            return false;
    }
}

bool CAgent::OpenListener(std::uint16_t port) {
    std::uint16_t bound = 0;
    // Room in the queue for a whole table of hosts connecting at once (and
    // a few beyond it, to be told the table is full): a connection the
    // queue has no room for is dropped by the system, and its host tries
    // again only a second later.
    const int backlog = std::max(16, m_options.max_connections + 16);
    m_listener = tools::OpenListener(m_options.address, port, backlog, &bound, &m_listen_error);
    if (m_listener == os::kNoSocket) return false;
    m_port = bound;
    m_listening = true;
    return true;
}

void CAgent::CloseListener() {
    m_listening = false;
    ++m_generation;
    os::CloseSocket(m_listener);
    m_listener = os::kNoSocket;
    m_connections.ShutdownAll();
    while (m_served_connections.load() > 0) os::SleepMs(5);
}

bool CAgent::WritePort() {
    const std::string file = m_data_dir + kServerSettingsFile;
    return os::WriteProfileString("Settings", kListenPortKey, std::to_string(Port()).c_str(),
                                  file.c_str());
}

void CAgent::RestartWatch() {
    while (!m_stop) {
        if (!os::WaitNamedEvent(m_restart_event, 200)) continue;
        // Several clients may have asked at once: one restart serves them all.
        while (os::WaitNamedEvent(m_restart_event, 0)) {
        }
        m_want_restart = true;
    }
}

// A client sets the restart event when it cannot connect.  When the listener
// is up, that client looked in the wrong place (or the event was set for
// nothing): the other hosts' connections are kept, and the settings file is
// made to name this port again in case something changed it.
void CAgent::OnRestartEvent() {
    if (m_listener != os::kNoSocket) {
        char written[16] = {0};
        const std::string file = m_data_dir + kServerSettingsFile;
        os::ReadProfileString("Settings", kListenPortKey, "", written, sizeof written,
                              file.c_str());
        const bool stale = std::to_string(Port()) != written;
        if (stale) WritePort();
        Log("restart event: listening on port " + std::to_string(Port()) +
            (stale ? " (written again to " + file + ")" : "") + "; connections kept");
        ++m_restart_events;
        return;
    }
    const std::uint16_t old_port = Port();
    CloseListener();
    // The old port may be taken by another program meanwhile; then another
    // one, which the settings file tells the clients.
    if (!OpenListener(old_port) && !OpenListener(0)) {
        Log("restart event: cannot listen again");
        ++m_restart_events;
        return;
    }
    WritePort();
    Log("restart event: listening again on port " + std::to_string(Port()));
    ++m_restart_events;
    int state;
    {
        CLock lock(m_mutex);
        state = m_state.server_state;
    }
    SendEvent(EventTargets(), BuildEventDatagram(1005, state, std::string(), std::string()));
}

void CAgent::AcceptLoop() {
    while (!m_stop) {
        if (m_want_down.exchange(false)) {
            CloseListener();
            Log("listener closed; it comes back when the restart event is set");
        }
        if (m_want_restart.exchange(false)) OnRestartEvent();
        m_results.Sweep();
        if (m_listener == os::kNoSocket) {
            os::SleepMs(20);
            continue;
        }
        os::SocketSet read;
        read.Add(m_listener);
        if (os::WaitSockets(&read, nullptr, 1) <= 0) continue;
        std::uint32_t peer_ip = 0;
        const os::socket_t socket = os::Accept(m_listener, &peer_ip, nullptr);
        if (socket == os::kNoSocket) continue;
        // A reply goes out in several sends; none waits for the last one's
        // acknowledgement.
        os::SetNoDelay(socket);
        // Whose it is, so that no one local account can hold every slot
        // (one that cannot be told counts with all others that cannot).
        // Only where the kernel tells it for the one socket (Linux's socket
        // diagnostics, microseconds): the whole table of connections read
        // on every connect (tens of milliseconds on a busy machine) would
        // hand a client that connects in a loop the agent's time.
        std::string account;
        if (!os::PeerAccount(socket, os::kPeerByDiagnostics, &account, nullptr)) account.clear();
        long long evicted_idle_ms = -1;
        bool evicted_exchanged = false;
        const CConnectionTable::Handle entry =
            m_connections.Add(socket, account, true, &evicted_idle_ms, &evicted_exchanged);
        // A client connecting in a loop would flood the log: its own
        // connections, which never sent a request, go without a line.
        if (evicted_idle_ms >= 0 && evicted_exchanged)
            Log("all " + std::to_string(m_connections.Capacity()) +
                " connections taken: closed the one idle for " +
                std::to_string(evicted_idle_ms / 1000) + " s");
        if (!entry) {
            Log("all " + std::to_string(m_connections.Capacity()) +
                " connections are in use: a new one is refused");
            os::CloseSocket(socket);
            continue;
        }
        Serve(socket, peer_ip, entry);
    }
}

CReply CAgent::Handle(const CRequest& request, std::uint32_t peer_ip,
                      std::function<void()>* after) {
    for (const CRow* row = kRows; row->function != nullptr; ++row) {
        if (request.function != row->function) continue;
        try {
            return (this->*row->handler)(request, peer_ip, after);
        } catch (...) {
            // Out of memory in the middle of a change: the change is undone.
            try {
                CLock lock(m_mutex);
                m_state = m_saved_state;
            } catch (...) {
            }
            return CReply(kStatusStateNotSaved);
        }
    }
    Log("unknown function \"" + request.function + "\"");
    return CReply(kStatusUnknownFunction);
}

std::vector<CClientPort> CAgent::EventTargets() {
    std::vector<CClientPort> targets;
    auto add = [&targets](std::uint32_t ip, int port) {
        for (const CClientPort& known : targets)
            if (known.port == port && known.ip == ip) return;
        CClientPort target;
        target.ip = ip;
        target.port = port;
        targets.push_back(target);
    };
    char list[1024];
    const std::string file = m_data_dir + "OVRUDidado.ini";
    os::ReadProfileString("RUDidado", "ClientPort", "", list, sizeof list, file.c_str());
    for (int port : ParseClientPortList(list)) add(os::kLoopback, port);
    CLock lock(m_mutex);
    // Hosts gone since the last look stop receiving events even when no
    // new registration comes to push them out.
    if (os::TickCount() - m_last_prune >= kPruneIntervalMs) {
        m_last_prune = os::TickCount();
        if (PruneRegistrations(&m_state.client_ports, PortAbandoned)) {
            if (SaveState(m_state_path, m_state)) {
                m_saved_state = m_state;
                m_saved_bytes = StateToJson(m_state).size();
            } else {
                Log("cannot write the state file " + m_state_path);
                m_state = m_saved_state;  // as the file has it; tried again later
            }
        }
    }
    for (const CClientPort& port : m_state.client_ports)
        add(port.ip != 0 ? port.ip : os::kLoopback, port.port);
    return targets;
}

}  // namespace agent
