// The reference agent: listens for the library's requests, keeps what the
// host set in its state file, scans the shared folders, serves the shared
// files over HTTP and sends event datagrams to the clients.  Its service
// side creates the restart event and restarts the listener when a client
// sets it.
#ifndef TOOLS_AGENT_AGENT_H
#define TOOLS_AGENT_AGENT_H

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "os/os.h"
#include "os/tools.h"
#include "tools/agent/Common.h"
#include "tools/agent/Connections.h"
#include "tools/agent/Protocol.h"
#include "tools/agent/ResultFiles.h"
#include "tools/agent/Scanner.h"
#include "tools/agent/State.h"
#include "tools/agent/upnp/MediaServer.h"
#include "tools/common/Extensions.h"
#include "tools/common/HttpServer.h"

namespace agent {

extern const char kAgentVersion[];

// The largest thumbnail file the agent reads, and how many it keeps in
// mind for players (one per media file, the latest).
const std::size_t kMaxThumbnailBytes = 16u << 20;
const std::size_t kMaxThumbnails = 100000;

// The extension commands this agent knows (ExtCmd): tools/common/Extensions.h.
using tools::kExtCatalogCount;
using tools::kExtEcho;
using tools::kExtInfo;
using tools::kExtListenerDown;
using tools::kExtListHidden;
using tools::kExtRescan;
using tools::kExtSendEvent;
using tools::kExtUnhide;

// Bit 0 of the log state (SetLogState): discovery, which logs every file the
// scan finds, as --verbose does.
const int kLogDiscovery = 1;

// Protocol connections served at once.  When all are taken, one is closed
// to make room for a new client: first one that never completed an
// exchange, else one that did and has been idle for kEvictAfterIdleMs.
const int kMaxConnections = 64;
const std::uint32_t kEvictAfterIdleMs = 30000;
// A reply the client does not take within this time ends its connection.
const int kReplySendTimeoutMs = 30000;
// The file in the data directory whose lock marks the running agent.
extern const char kInstanceLockFile[];  // "OVMSAgent.lock"

// The number of a shared folder in its files' URLs (and the media
// server's object ids): from its canonical path, so stable across runs.
int FolderId(const std::string& canonical);

// How the protocol connections are served (ConnectionServing.cpp).
enum class ConnectionServing {
    kByCpus,   // workers where the agent may use one CPU, else a thread on each
    kWorkers,  // workers wherever the system has a ready set
    kThreads,  // a thread on each connection
};

struct CAgentOptions {
    std::uint32_t address = os::kLoopback;
    std::uint16_t port = 0;  // 0: one the system picks
    std::uint16_t http_port = 0;
    int scan_delay_ms = 0;  // a pause after each file found, to watch a scan
    std::string data_dir;   // "" : the library's own rules
    bool quiet = false;     // no log lines on stdout
    bool verbose = false;   // a log line for every file the scan finds
    bool reset = false;     // start without the state of earlier runs
    // Run by the service's supervisor, which owns the restart event and
    // passes it on through RequestRestart.
    bool supervised = false;
    // The interfaces the media server is seen on; kept in the state, so
    // given once.  upnp_interfaces_given with an empty list forgets them.
    std::vector<std::string> upnp_interfaces;
    bool upnp_interfaces_given = false;
    int max_connections = kMaxConnections;  // protocol connections at once
    ConnectionServing serving = ConnectionServing::kByCpus;
    tools::CHttpLimits http;
    CResultLimits results;  // how many result files are kept, and how long
};

class CAgent {
public:
    explicit CAgent(const CAgentOptions& options);
    ~CAgent();
    CAgent(const CAgent&) = delete;
    CAgent& operator=(const CAgent&) = delete;

    // Loads the state, listens, writes the port, starts the file server,
    // the scanner and the restart watcher.  False with a reason in Error().
    bool Start();
    // Stops every thread.  Nothing is written: the state file is current
    // after every change, so stopping is as safe as being killed.
    void Stop();

    const std::string& Error() const { return m_error; }
    const std::string& DataDirectory() const { return m_data_dir; }
    std::uint16_t Port() const { return m_port.load(); }
    std::uint16_t HttpPort() const { return m_http.Port(); }
    std::string RestartEventName() const { return m_restart_name; }
    bool ListenerUp() const { return m_listening.load(); }
    int Connections() const { return m_connections.Count(); }
    int HttpConnections() const { return m_http.Connections(); }
    // Restart events seen; each either reopened the listener or found it up.
    int RestartEvents() const { return m_restart_events.load(); }
    // What the restart event does, for a supervised agent.
    void RequestRestart() { m_want_restart = true; }
    // The media server for players; null before Start.
    upnp::CMediaServer* MediaServer() { return m_media.get(); }
    std::size_t ResultFiles() const { return m_results.Count(); }

    // One request in, one reply out; after, when set, runs once the reply
    // has been sent.  Public so that tests drive it without a socket.
    CReply Handle(const CRequest& request, std::uint32_t peer_ip, std::function<void()>* after);

private:
    typedef CReply (CAgent::*Handler)(const CRequest&, std::uint32_t, std::function<void()>*);
    struct CRow {
        const char* function;
        Handler handler;
    };
    static const CRow kRows[];

    // The steps of Start.
    bool OpenDataDirectory();
    bool LoadSavedState();
    void OpenRestartEvent();
    bool StartListeners();
    bool StartScanner();

    // Listener and connections.
    bool OpenListener(std::uint16_t port);
    void CloseListener();
    void AcceptLoop();
    // Protocol connections (ConnectionServing.cpp): a thread on each, or
    // workers that serve every connection with something to read in turn.
    struct CConnection;
    void Serve(os::socket_t socket, std::uint32_t peer_ip, const CConnectionTable::Handle& entry);
    bool ServeReadable(CConnection* connection);
    void ServeConnection(CConnection* connection);
    bool StartWorkers();
    void WorkerLoop();
    void WatchWorkers();
    bool StartWorker();
    bool Arm(CConnection* connection);
    void EndConnection(CConnection* connection);
    void StopWorkers();
    void OnRestartEvent();
    void RestartWatch();
    bool WritePort();
    bool LockDataDirectory();

    // Without m_mutex: whether the request's account may share the folder.
    bool CallerMayShare(const CRequest& request, CSharedFolder* checked, CReply* refusal);
    // Helpers under m_mutex.
    CReply Saved(CReply reply);
    // The shared folders whose root is still the directory that was shared.
    struct CCurrentShare {
        std::string root;
        const std::vector<std::string>* exclusions;
    };
    std::vector<CCurrentShare> CurrentShares() const;
    bool Servable(const std::string& final) const;
    bool Servable(const std::string& final, const std::vector<CCurrentShare>& shares) const;
    // The same rules for many files: each exclusion and hidden path with its
    // canonical form, found once.
    struct CServableRules {
        struct CShare {
            std::string root;
            std::vector<std::string> exclusions;
        };
        std::vector<CShare> shares;
        std::vector<std::string> hidden;
    };
    CServableRules ServableRules(const std::vector<CCurrentShare>& shares) const;
    static bool Servable(const std::string& final, const CServableRules& rules);
    std::string FileUrl(const std::string& canonical) const;
    std::string VirtualUrl(const std::string& canonical);
    std::string ListHidden(std::size_t from, int buffer_size);
    CReply Unhide(const std::string& path);
    CReply UrlReply(const CRequest& request, bool virtual_url);
    // Files, without m_mutex: opened once, judged by what was opened.
    bool ServerStarted() const;
    std::FILE* OpenServable(const std::string& path, std::string* final, std::int64_t* size) const;
    tools::CHttpResponse ServeUrl(const tools::CHttpRequest& request);
    // picture: what the thumbnail is (may be null).
    bool ReadThumbnail(const std::string& path, long long* bytes, CPicture* picture) const;
    std::string FilesPath(const std::string& target) const;  // under m_mutex
    tools::CHttpResponse ServeArt(const std::string& media_path,
                                  const tools::CHttpRequest& request);
    std::vector<CClientPort> EventTargets();
    // The media server (MediaServing.cpp).
    bool PrepareMediaServer();
    std::string MediaContentKey() const;
    void MediaContent(upnp::CContentSource* source);
    void MediaChanged();
    void Log(const std::string& line) const;

    // The 35 requests.
    CReply OnSetEventHandler(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnStartMediaServer(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnStopMediaServer(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnShareFolder(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnRemoveFolderByName(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnQuerySharedFolders(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnGetServerState(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnSetMinimumSize(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnGetMinimumSize(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnShareFolderEx(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnQuerySharedFoldersEx(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnQueryNetworkStatus(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnGetStreamState(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnSetQuality(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnGetQuality(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnNotifyAuthorizationChange(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnServerSetAwayModeKeyValue(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnQueryWMPStatus(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnAddService(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnRemoveService(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnGetVirtualURLfromPath(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnGetURLfromPath(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnGetResfromPath(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnGetUDN(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnSetFriendlyName(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnGetFriendlyName(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnSetSimPath(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnSetProcessPriority(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnPauseScanFolder(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnResumeScanFolder(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnQueryScanState(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnHideSharingFiles(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnSetLogState(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnGetLogState(const CRequest&, std::uint32_t, std::function<void()>*);
    CReply OnExtension(const CRequest&, std::uint32_t, std::function<void()>*);

    CAgentOptions m_options;
    std::string m_error;
    std::string m_data_dir;
    std::string m_state_path;
    std::string m_restart_name;

    void* m_instance_lock = nullptr;

    mutable CMutex m_mutex;  // guards m_state, m_saved_*, m_virtual, m_thumbnails, m_art_version,
                             // m_last_prune
    CAgentState m_state;
    CAgentState m_saved_state;             // what the state file holds
    std::size_t m_saved_bytes = 0;         // and its size
    std::map<int, std::string> m_virtual;  // virtual URL id -> canonical path
    // The thumbnails hosts handed over through GetResfromPath, by the
    // canonical path of their media file (at most kMaxThumbnails).
    struct CThumbnail {
        std::string path;  // in the album-art folder
        CPicture picture;
    };
    std::map<std::string, CThumbnail> m_thumbnails;
    std::uint32_t m_art_version = 0;  // moves on with every change of m_thumbnails
    std::string m_album_art;          // the album-art folder below the canonical data directory
    std::uint32_t m_last_prune = 0;   // TickCount of the last look for hosts gone

    CResultFiles m_results;
    // The HTTP server's routes, added before it starts: GET and HEAD of the
    // shared files below every path no other route takes.
    tools::CHttpRoutes m_routes;
    tools::CHttpServer m_http;
    std::vector<upnp::CNetwork> m_networks;
    std::unique_ptr<upnp::CMediaServer> m_media;
    std::atomic<std::uint32_t> m_state_generation{0};  // every saved change
    std::unique_ptr<CScanner> m_scanner;

    os::socket_t m_listener = os::kNoSocket;  // owned by the accept thread once started
    std::atomic<std::uint16_t> m_port{0};
    std::atomic<bool> m_listening{false};
    int m_listen_error = 0;  // the system's error number of the last failed OpenListener
    os::thread_t m_accept_thread = nullptr;
    os::thread_t m_restart_thread = nullptr;
    void* m_restart_event = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_want_down{false};
    std::atomic<bool> m_want_restart{false};

    CConnectionTable m_connections;
    std::atomic<int> m_served_connections{0};  // accepted and not yet closed
    os::ReadySet* m_ready = nullptr;           // null: a thread on each connection
    os::thread_t m_watch_thread = nullptr;
    os::event_t m_watch_wake = nullptr;  // set when the agent stops
    std::atomic<int> m_workers{0};
    std::atomic<int> m_waiting_workers{0};
    std::atomic<unsigned> m_progress{0};  // ready connections served
    // Raised when the listener closes: connections of an older generation end.
    std::atomic<int> m_generation{0};
    std::atomic<int> m_restart_events{0};
};

}  // namespace agent

#endif  // TOOLS_AGENT_AGENT_H
