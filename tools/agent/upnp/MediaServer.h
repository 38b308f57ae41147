// The media server on the agent's HTTP server and on the networks the
// operator chose: the routes below /upnp/ (descriptions, icons, control,
// eventing), the DLNA headers of file responses, the checks of where a
// request came in and what it calls itself (Host), the content tree
// rebuilt when the shares or the catalog change, and the events to
// subscribers, moderated to one every 2 s, with the containers that changed
// since the last one.  It knows the agent only
// through CMediaHost.
#ifndef TOOLS_AGENT_UPNP_MEDIASERVER_H
#define TOOLS_AGENT_UPNP_MEDIASERVER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os/os.h"
#include "tools/agent/Common.h"
#include "tools/common/HttpServer.h"
#include "tools/agent/upnp/Content.h"
#include "tools/agent/upnp/Gena.h"
#include "tools/agent/upnp/Services.h"
#include "tools/agent/upnp/SsdpServer.h"

namespace agent {
namespace upnp {

// The log switch bits of SetLogState.
const int kLogDiscovery = 1;
const int kLogStreaming = 2;
// SOAP request bodies larger than this are refused (413).
const std::size_t kMaxControlBodyBytes = 65536;
// Events to one subscriber: connect and send each bounded by this.
const int kEventSendSeconds = 2;
const std::uint32_t kEventModerationMs = 2000;
// The initial event goes only once the answer to the SUBSCRIBE has been
// written, and this long after: a control point may still be taking the
// SID from it, and refuses an event for a SID it does not know yet.
const std::uint32_t kInitialEventDelayMs = 500;
// An answer never reported written (it cannot be, as the server writes
// every answer it is given): the initial event goes this long after the
// subscription anyway.
const std::uint32_t kInitialEventLatestMs = 60000;
// Containers named in one event's ContainerUpdateIDs at most; beyond, the
// new SystemUpdateID alone tells control points to look again.
const std::size_t kMaxContainerUpdates = 100;

// What the content tree is built from.  The files' paths are views of
// storage that keep holds until the tree is built.
struct CContentSource {
    std::vector<CSharedRoot> roots;
    std::vector<CFileView> files;
    std::shared_ptr<const void> keep;
};

struct CMediaHost {
    std::function<bool()> started;  // StartMediaServer given, StopMediaServer not since
    std::function<void(std::string* name, std::string* udn)> identity;
    // Moves on whenever the shares, their rules or the catalog change.
    std::function<std::uint32_t()> generation;
    // All that the tree shows depends on (the shares, their rules, the
    // hidden paths, the versions of the catalog and of the album art), in
    // a few bytes and without the files: the same text, the same tree.
    std::function<std::string()> content_key;
    std::function<void(CContentSource*)> content;
    std::function<int()> log_state;
    std::function<void(const std::string&)> log;
    std::function<std::uint16_t()> http_port;
    std::string version;
};

class CMediaServer {
public:
    explicit CMediaServer(CMediaHost host);
    ~CMediaServer() { Stop(); }
    CMediaServer(const CMediaServer&) = delete;
    CMediaServer& operator=(const CMediaServer&) = delete;

    // networks may be empty: then nothing is announced and the routes
    // answer on loopback only.  False when discovery cannot start on any.
    bool Start(const std::vector<CNetwork>& networks);
    void Stop();
    // The state changed (started, stopped, renamed): discovery looks now.
    void Wake();

    // The routes below /upnp/, before the server starts.
    void AddRoutes(tools::CHttpRoutes* routes);
    // Where a connection came in: loopback or one of the networks.
    bool LocalAllowed(std::uint32_t local_ip) const;
    // Host must be the IP literal the connection came in on (a DNS name
    // could be one an attacker rebinds to this machine); on loopback
    // "localhost" too.
    bool HostAllowed(const tools::CHttpRequest& request) const;
    // A request below /upnp/.
    tools::CHttpResponse Handle(const tools::CHttpRequest& request);
    // The DLNA headers of the response to a file of this kind.
    tools::HeaderList FileHeaders(const tools::CHttpRequest& request, const std::string& path,
                                  int kind) const;
    // Those of a thumbnail picture.
    tools::HeaderList PictureHeaders(const tools::CHttpRequest& request,
                                     const CPicture& picture) const;
    bool StreamingLog() const { return (m_host.log_state() & kLogStreaming) != 0; }

    std::uint32_t SystemUpdateId() const { return m_system_update_id.load(); }
    std::size_t Subscriptions() const;
    // For tests: runs between a (UN)SUBSCRIBE's handling and the writing of
    // its answer, as a connection held up there would.
    void SetAnswerDelay(std::function<void()> delay);

private:
    std::shared_ptr<const CContentTree> Tree();
    tools::CHttpResponse Control(const CUpnpService& service, const tools::CHttpRequest& request);
    tools::CHttpResponse Subscription(int service, const tools::CHttpRequest& request);
    // The answer to a subscription has been written: its initial event is due soon.
    void Answered(int service, const std::string& sid);
    // container_updates: the ContainerUpdateIDs value of a ContentDirectory event.
    std::vector<std::pair<std::string, std::string>> Properties(
        int service, const std::string& container_updates);
    std::string TakeContainerUpdates();
    void EventLoop();
    void SendEvents(int service, const std::vector<CSubscription>& to,
                    const std::string& container_updates);
    void Log(int kind, const std::string& line) const;

    CMediaHost m_host;
    std::vector<CNetwork> m_networks;
    std::unique_ptr<CSsdpServer> m_ssdp;

    // Held while a tree is built: one build at a time, and a second caller
    // takes the tree the first one built.  Taken before m_tree_mutex.
    CMutex m_build_mutex;
    CListings m_listings;       // of the last tree built; under m_build_mutex
    std::string m_content_key;  // what it was built from; under m_build_mutex
    // guards m_tree, m_tree_built, m_tree_generation, m_container_updates
    mutable CMutex m_tree_mutex;
    std::shared_ptr<const CContentTree> m_tree;
    bool m_tree_built = false;  // a tree was built before: the next moves SystemUpdateID on
    std::uint32_t m_tree_generation = 0;
    // Changed since the last event: container id -> its update id (the
    // SystemUpdateID of its latest change), in the order they changed.
    std::vector<std::pair<std::string, std::uint32_t>> m_container_updates;
    bool m_container_updates_overflow = false;
    std::atomic<std::uint32_t> m_system_update_id{0};

    mutable CMutex m_subscription_mutex;  // guards m_subscriptions, m_initial, m_answer_delay
    CSubscriptionTable m_subscriptions;
    struct CInitial {
        int service;
        std::string sid;
        std::uint32_t due;  // moved to kInitialEventDelayMs on once answered
    };
    std::vector<CInitial> m_initial;       // initial events to send
    std::function<void()> m_answer_delay;  // under m_subscription_mutex

    os::thread_t m_event_thread = nullptr;
    os::event_t m_event_wake = nullptr;
    std::atomic<bool> m_stop{false};
};

}  // namespace upnp
}  // namespace agent

#endif  // TOOLS_AGENT_UPNP_MEDIASERVER_H
