// `ovms panel`: a host of the library that serves a control panel to the
// browser on the loopback address.  The page's requests become operations
// of the media server; the library's events reach the page as Server-Sent
// Events.  A watcher notices when the agent goes away and comes back and
// registers for events again when it does.
#ifndef TOOLS_OVMS_PANEL_PANEL_H
#define TOOLS_OVMS_PANEL_PANEL_H

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OVRUDidado.hpp"
#include "tools/ovms/panel/EventLog.h"
#include "tools/ovms/panel/Guard.h"
#include "tools/ovms/panel/MediaFiles.h"
#include "tools/ovms/panel/ScanCount.h"
#include "tools/ovms/panel/Thumbnails.h"

namespace panel {

struct CPanelOptions {
    std::uint16_t port = 0;  // 0: one the system picks
    bool open = false;       // hand the URL to the browser
};

class CPanel {
public:
    // The server object stays the caller's; it must outlive the panel.
    explicit CPanel(OVRUDidado::MediaServer* server);
    ~CPanel() { Stop(); }
    CPanel(const CPanel&) = delete;
    CPanel& operator=(const CPanel&) = delete;

    bool Start(std::uint16_t port, std::string* error);
    void Stop();
    std::string Url() const;

    // Public so that tests drive the routes without a socket.
    CHttpResponse Handle(const CHttpRequest& request);
    const std::string& Token() const { return m_token; }
    std::uint16_t Port() const { return m_http.Port(); }

private:
    void AddRoutes();
    CHttpResponse Status();
    CHttpResponse Folders();
    CHttpResponse AddFolder(const std::string& body);
    CHttpResponse RemoveFolder(const std::string& body);
    CHttpResponse Hide(const std::string& body);
    CHttpResponse Server(const std::string& body);
    CHttpResponse Scan(const std::string& body);
    CHttpResponse Name(const std::string& body);
    CHttpResponse Logs(const std::string& body);
    CHttpResponse Media();
    CHttpResponse Resource(const CHttpRequest& request);
    // The steps of Resource: the agent asked for a file's URL and details
    // (with its picture, when there is one), then the details awaited.
    nlohmann::json AskForResource(const std::string& path, const std::string* picture);
    void AwaitResource(const std::string& path, std::uint64_t after, const std::string* picture,
                       nlohmann::json* answer);
    // QuerySharedFoldersEx, its lists copied out under m_calls.
    int SharedFolders(std::vector<CSharedFolderRow>* rows);
    // A look at the scan's state and the agent's file count for m_scan_count,
    // under m_calls; the QueryScanState result.
    int LookAtScan(int* scan);
    CHttpResponse Thumbnail(const CHttpRequest& request);
    CHttpResponse Events(const CHttpRequest& request);
    CHttpResponse Asset(const std::string& path);
    void Watch();
    void Noticed(int result);
    int Listen();  // the event log as the layer's event callback

    OVRUDidado::MediaServer* m_layer;
    IOV_MS_MediaServer* m_server;  // the raw interface of m_layer
    std::string m_token;
    CEventLog m_log;
    tools::CHttpRoutes m_routes;
    tools::CHttpServer m_http;
    // Serialises the library calls: list results live in storage that the
    // next list query overwrites.
    std::mutex m_calls;
    CThumbnails m_thumbnails;
    CScanCount m_scan_count;         // under m_calls
    std::atomic<int> m_present{-1};  // -1 unknown, 0 away, 1 there
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_streams{0};  // event streams open
    std::mutex m_watch_mutex;
    std::condition_variable m_watch_wake;
    std::thread m_watcher;
};

// Runs the panel until *stop is set: prints the URL, opens it when asked.
// Releases server before it returns (its event thread must end while the
// panel's handler still exists).  False, with *error the cause, when the
// panel could not start (the caller reports it, once).
bool RunPanel(OVRUDidado::MediaServer server, const CPanelOptions& options,
              const volatile std::sig_atomic_t* stop, std::string* error);

}  // namespace panel

#endif  // TOOLS_OVMS_PANEL_PANEL_H
