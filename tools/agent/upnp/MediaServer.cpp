/*
 * Answers the HTTP requests of UPnP control points and sends them events. Handle checks a request
 * and passes it on to the descriptions, the icons, Control or Subscription, while EventLoop runs
 * on a thread of its own and sends initial and change events. Both sides use Tree, which rebuilds
 * the content tree when the host's content has changed and moves SystemUpdateID on. The
 * subscription mutex guards the table and the initial events that are due; the tree mutex guards
 * the current tree and the container changes. The tree mutex is taken last, after either the build
 * mutex or the subscription mutex.
 */
#include "tools/agent/upnp/MediaServer.h"

#include <algorithm>

#include "os/tools.h"
#include "tools/agent/upnp/ContentDirectory.h"
#include "tools/agent/upnp/Description.h"
#include "tools/agent/upnp/Dlna.h"
#include "tools/agent/upnp/Icons.h"
#include "tools/agent/upnp/Services.h"
#include "tools/agent/upnp/Soap.h"

namespace agent {
namespace upnp {

namespace {

const char kXmlType[] = "text/xml; charset=\"utf-8\"";

std::string Server(const std::string& version) { return "ovms/2.2 UPnP/1.0 ovms-agent/" + version; }

tools::CHttpResponse Response(int status, const std::string& type, const std::string& body,
                              const std::string& version, tools::HeaderList extra = {}) {
    tools::CHttpResponse response;
    response.status = status;
    if (!type.empty()) response.content_type = type;
    response.body = body;
    // The headers given by the caller come first, then Server and Date are added to each answer.
    response.headers = std::move(extra);
    response.headers.emplace_back("Server", Server(version));
    response.headers.emplace_back("Date", HttpDate(os::UnixTime()));
    return response;
}

// For refusals at the HTTP level. Errors of a SOAP action go out through Response with a fault as
// the body instead.
tools::CHttpResponse Refusal(int status, const std::string& version) {
    tools::CHttpResponse response = tools::CHttpResponse::Error(status);
    response.headers.emplace_back("Server", Server(version));
    return response;
}

// A value of a comma-separated list: its own commas and backslashes
// escaped with a backslash.
std::string CsvEscape(const std::string& value) {
    std::string text;
    for (char c : value) {
        if (c == ',' || c == '\\') text += '\\';
        text += c;
    }
    return text;
}

// A version 4 UUID: 16 random bytes in which the top digit of byte 6 is set to 4 and the top two
// bits of byte 8 to 10. A byte 6 of 0xFF becomes 0x4F, and a byte 8 of 0xFF becomes 0xBF. The text
// carries the "uuid:" prefix, as a SID needs it.
std::string RandomUuid() {
    unsigned char bytes[16] = {};
    os::RandomBytes(bytes, sizeof bytes);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char kHex[] = "0123456789abcdef";
    std::string text = "uuid:";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

// Sends one event: connect and each send within kEventSendSeconds; the
// answer is waited for, as long, so that the peer is not cut off.
bool SendBounded(std::uint32_t ip, std::uint16_t port, const std::string& text) {
    const os::socket_t socket = os::TcpSocket();
    if (socket == os::kNoSocket) return false;
    os::SetNonBlocking(socket);
    os::Connect(socket, ip, port);  // in progress: the wait below tells
    std::size_t sent = 0;
    bool ok = true;
    // The time limit holds for each wait and not for the whole message. The first wait also covers
    // the connect that is still in progress, and a failed connect shows up as a failed send.
    while (ok && sent < text.size()) {
        os::SocketSet write;
        write.Add(socket);
        if (os::WaitSockets(nullptr, &write, kEventSendSeconds) <= 0) {
            ok = false;
            break;
        }
        const int n = os::Send(socket, text.data() + sent, static_cast<int>(text.size() - sent));
        if (n <= 0)
            ok = false;
        else
            sent += static_cast<std::size_t>(n);
    }
    if (ok) {
        os::SocketSet read;
        read.Add(socket);
        if (os::WaitSockets(&read, nullptr, kEventSendSeconds) > 0) {
            char answer[512];
            const int n = os::Receive(socket, answer, sizeof answer);
            // Success needs more than 12 bytes in the first read, starting with "HTTP/1.1 " (nine
            // characters) and a status whose first digit is 2.
            ok = n > 12 && std::string(answer, 9) == "HTTP/1.1 " && answer[9] == '2';
        } else {
            ok = false;
        }
    }
    os::CloseSocket(socket);
    return ok;
}

}  // namespace

// The start value stays ahead of the last run's as long as that run counted fewer changes than it
// lasted seconds.
CMediaServer::CMediaServer(CMediaHost host) : m_host(std::move(host)) {
    // Counted from the clock, so that it keeps growing across restarts.
    m_system_update_id = static_cast<std::uint32_t>(os::UnixTime() & 0x7FFFFFFF);
}

// A second call is a restart, since Stop clears what ran before. With no networks the event thread
// still runs and only the discovery is left out.
bool CMediaServer::Start(const std::vector<CNetwork>& networks) {
    Stop();
    m_stop = false;
    m_networks = networks;
    // The event has to exist before the thread starts, because EventLoop waits on it from its
    // first round.
    m_event_wake = os::NewEvent();
    m_event_thread = RunThread([this] { EventLoop(); });
    if (m_event_wake == nullptr || m_event_thread == nullptr) {
        Stop();
        return false;
    }
    if (networks.empty()) return true;
    // The discovery gets a function and not fixed values, so the name, the port and the started
    // state are read from the host at the time of each call.
    m_ssdp.reset(new CSsdpServer(
        [this] {
            CSsdpServer::CAnnounce announce;
            announce.on = m_host.started();
            std::string udn;
            m_host.identity(&announce.name, &udn);
            announce.identity.udn = udn;
            announce.identity.device_type = kMediaServerType;
            for (int i = 0; i < kServiceCount; ++i)
                announce.identity.service_types.push_back(Services()[i].type);
            announce.http_port = m_host.http_port();
            announce.server = Server(m_host.version);
            return announce;
        },
        [this](const std::string& line) { Log(kLogDiscovery, line); }));
    if (!m_ssdp->Start(networks)) {
        m_ssdp.reset();
        m_host.log("discovery cannot start: port 1900 or the multicast group is not available");
        return false;
    }
    for (const CNetwork& network : networks)
        m_host.log("media server on " + network.name + " (" + IpText(network.ip) + ")");
    return true;
}

// Can be called at any stage, also after a Start that failed halfway or twice in a row.
void CMediaServer::Stop() {
    // Set before the signal, so that the loop finds it when it wakes. SendEvents reads it too and
    // stops between two subscribers.
    m_stop = true;
    m_ssdp.reset();
    if (m_event_thread != nullptr) {
        os::SignalEvent(m_event_wake);
        os::WaitThread(m_event_thread, -1);
        os::CloseThread(m_event_thread);
        m_event_thread = nullptr;
    }
    // Freed only after the thread has ended, since the thread waits on it.
    os::FreeEvent(m_event_wake);
    m_event_wake = nullptr;
}

void CMediaServer::Wake() {
    if (m_ssdp) m_ssdp->Wake();
    if (m_event_wake != nullptr) os::SignalEvent(m_event_wake);
}

// kind is a bit of the host's log state; the line is dropped unless that bit is on.
void CMediaServer::Log(int kind, const std::string& line) const {
    if ((m_host.log_state() & kind) != 0) m_host.log(line);
}

void CMediaServer::SetAnswerDelay(std::function<void()> delay) {
    CLock lock(m_subscription_mutex);
    m_answer_delay = std::move(delay);
}

std::size_t CMediaServer::Subscriptions() const {
    CLock lock(m_subscription_mutex);
    return m_subscriptions.Size();
}

// A request is taken only on the loopback network (first byte 127) or on an address of one of the
// networks given to Start.
bool CMediaServer::LocalAllowed(std::uint32_t local_ip) const {
    if ((local_ip >> 24) == 127) return true;
    for (const CNetwork& network : m_networks)
        if (network.ip == local_ip) return true;
    return false;
}

// The Host header must name the very address the request came in on. The name "localhost" is
// accepted only over loopback, and a request without the header is refused.
bool CMediaServer::HostAllowed(const tools::CHttpRequest& request) const {
    const std::uint32_t local_ip = request.local_ip;
    const std::string* host = request.Header("host");
    if (host == nullptr) return false;
    // With the port or without it: what matters is that the name is no
    // name but the address itself.
    const std::string port = ":" + std::to_string(m_host.http_port());
    const std::string ip = IpText(local_ip);
    const bool loopback = (local_ip >> 24) == 127;
    return *host == ip || *host == ip + port ||
           (loopback && (*host == "localhost" || *host == "localhost" + port));
}

// Returns the current tree and rebuilds it only when needed. The build mutex is held throughout,
// so one thread builds while others wait and then find the finished tree. It also guards
// m_listings and m_content_key, which are written outside the tree mutex. The caller shares
// ownership, so a tree in use survives its replacement.
std::shared_ptr<const CContentTree> CMediaServer::Tree() {
    CLock build(m_build_mutex);
    // Read before the content: if the generation moves on during the build, the stored number is
    // already old and the next call looks again.
    const std::uint32_t generation = m_host.generation();
    std::string key = m_host.content_key();
    {
        CLock lock(m_tree_mutex);
        // The usual case: nothing has changed since the last look, so no update id moves.
        if (m_tree && generation == m_tree_generation) return m_tree;
        if (m_tree && key == m_content_key) {
            // A change of the state that the tree does not show (a rename,
            // a host's port): the same tree, and SystemUpdateID moves on as
            // for every change, with no container changed.
            if (m_tree_built) ++m_system_update_id;
            m_tree_generation = generation;
            return m_tree;
        }
        // Let go of the old tree first (a Browse still answering from it
        // keeps it until it is done), so that two whole trees are seldom
        // held at once.
        m_tree.reset();
    }
    std::shared_ptr<const CContentTree> tree;
    {
        CContentSource source;
        m_host.content(&source);
        tree = std::make_shared<const CContentTree>(source.roots, source.files);
    }
    // Stored before the new tree is. This is harmless to the comparison above, which needs m_tree
    // as well and m_tree is empty until the end.
    m_content_key.swap(key);
    // What each container lists, kept from build to build (the old tree
    // itself is gone by now).
    CListings listings = ContainerListings(*tree);
    // Compared with the listings of the build before, then these take their place for the next
    // comparison.
    const std::vector<std::string> changed = ChangedContainers(m_listings, listings);
    m_listings.swap(listings);
    CLock lock(m_tree_mutex);
    // The first build only sets the starting point: it neither moves the id nor reports any
    // container as changed.
    if (m_tree_built) {
        const std::uint32_t id = ++m_system_update_id;
        for (const std::string& container : changed) {
            // A container that changes again before the next event keeps its one entry and gets
            // the newer id. New ones are added up to kMaxContainerUpdates; past that the overflow
            // flag makes TakeContainerUpdates give an empty list instead of a partial one.
            auto same = std::find_if(m_container_updates.begin(), m_container_updates.end(),
                                     [&](const std::pair<std::string, std::uint32_t>& entry) {
                                         return entry.first == container;
                                     });
            if (same != m_container_updates.end())
                same->second = id;
            else if (m_container_updates.size() < kMaxContainerUpdates)
                m_container_updates.emplace_back(container, id);
            else
                m_container_updates_overflow = true;
        }
    }
    m_tree_built = true;
    m_tree = tree;
    m_tree_generation = generation;
    return tree;
}

// "id,update id,id,update id..." of the containers changed since the last
// event, and forgets them.  Empty after more changed than one event names.
std::string CMediaServer::TakeContainerUpdates() {
    // Taking and clearing happen under one lock, so a change made by Tree meanwhile lands either
    // in this list or in the next one.
    CLock lock(m_tree_mutex);
    std::string text;
    if (!m_container_updates_overflow)
        for (const auto& entry : m_container_updates)
            text += (text.empty() ? "" : ",") + CsvEscape(entry.first) + "," +
                    std::to_string(entry.second);
    m_container_updates.clear();
    m_container_updates_overflow = false;
    return text;
}

// Header names are looked up in lower case here, though the answer writes them in their usual
// spelling.
tools::HeaderList CMediaServer::FileHeaders(const tools::CHttpRequest& request,
                                            const std::string& path, int kind) const {
    return {{"transferMode.dlna.org", TransferMode(request.Header("transfermode.dlna.org"), kind)},
            {"contentFeatures.dlna.org", ContentFeatures(path, kind)}};
}

// A picture is treated as an image whatever kind of file it belongs to, and its profile is found
// from the picture itself.
tools::HeaderList CMediaServer::PictureHeaders(const tools::CHttpRequest& request,
                                               const CPicture& picture) const {
    return {{"transferMode.dlna.org",
             TransferMode(request.Header("transfermode.dlna.org"), kKindImage)},
            {"contentFeatures.dlna.org", PictureFeatures(ThumbnailProfile(picture))}};
}

// One handler serves all four routes, and Handle tells them apart by path and method. Every prefix
// begins with "/upnp/", which Handle relies on when it cuts the path.
void CMediaServer::AddRoutes(tools::CHttpRoutes* routes) {
    const tools::CHttpRoutes::Handler handler = [this](const tools::CHttpRequest& request) {
        return Handle(request);
    };
    routes->Add("GET", "/upnp/", handler);
    routes->Add("POST", "/upnp/control/", handler);
    routes->Add("SUBSCRIBE", "/upnp/event/", handler);
    routes->Add("UNSUBSCRIBE", "/upnp/event/", handler);
}

tools::CHttpResponse CMediaServer::Handle(const tools::CHttpRequest& request) {
    const std::string& version = m_host.version;
    // The order decides the answer: an address that is not served gets 404 even while the server
    // is stopped, a stopped server gives 503, and only then does the Host header count.
    if (!LocalAllowed(request.local_ip)) return Refusal(404, version);
    if (!m_host.started()) return Refusal(503, version);
    if (!HostAllowed(request)) return Refusal(400, version);
    // Six characters, the length of "/upnp/"; "/upnp/icon/48.png" leaves "icon/48.png".
    const std::string rest = request.path.substr(6);  // below "/upnp/"
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (rest == "description.xml" && get) {
        std::string name, udn;
        m_host.identity(&name, &udn);
        CDeviceInfo device;
        device.friendly_name = name;
        device.udn = udn;
        device.version = version;
        return Response(200, kXmlType, DeviceDescription(device), version);
    }
    if (rest.compare(0, 5, "icon/") == 0 && get) {
        const CIcon* icon = FindIcon(rest.substr(5));
        if (icon == nullptr) return Refusal(404, version);
        return Response(200, icon->mime_type, IconBytes(icon->file_name), version);
    }
    for (int i = 0; i < kServiceCount; ++i) {
        const CUpnpService& service = Services()[i];
        const std::string name = service.name;
        if (rest == name + ".xml" && get)
            return Response(200, kXmlType, ServiceDescription(service), version);
        if (rest == "control/" + name && request.method == "POST") return Control(service, request);
        if (rest == "event/" + name &&
            (request.method == "SUBSCRIBE" || request.method == "UNSUBSCRIBE")) {
            tools::CHttpResponse response = Subscription(i, request);
            std::function<void()> delay;
            {
                CLock lock(m_subscription_mutex);
                // Copied under the lock and called after it is released, so a long delay does not
                // hold up the event thread or other subscribers.
                delay = m_answer_delay;
            }
            if (delay) delay();
            return response;
        }
        // Reached when the path is right but the method is not; Allow then names the methods that
        // path takes.
        if (rest == "control/" + name || rest == "event/" + name) {
            tools::CHttpResponse refusal = Refusal(405, version);
            refusal.headers.emplace_back("Allow",
                                         rest[0] == 'c' ? "POST" : "SUBSCRIBE, UNSUBSCRIBE");
            return refusal;
        }
    }
    return Refusal(404, version);
}

// Runs one SOAP action. A missing SOAPACTION header, a body that cannot be parsed and an action
// that is refused all end in a SOAP fault with status 500.
tools::CHttpResponse CMediaServer::Control(const CUpnpService& service,
                                           const tools::CHttpRequest& request) {
    const std::string* action = request.Header("soapaction");
    CSoapRequest soap;
    int error = kErrorInvalidAction;
    Arguments outputs;
    if (action != nullptr && ParseSoapRequest(*action, request.body, &soap)) {
        // The shared pointer has to live until the action is done, because the context holds only
        // a plain pointer to the tree.
        std::shared_ptr<const CContentTree> tree = Tree();
        CControlContext context;
        context.tree = tree.get();
        // Read after Tree, which may just have moved it on.
        context.system_update_id = m_system_update_id.load();
        // Built from the address the request came in on, so that links in the answer lead back
        // over the same network.
        context.base_url =
            "http://" + IpText(request.local_ip) + ":" + std::to_string(m_host.http_port());
        error = upnp::Control(service, soap, context, &outputs);
    }
    if (error != 0) {
        Log(kLogStreaming,
            std::string(service.name) + " " + soap.action + ": error " + std::to_string(error));
        return Response(500, kXmlType, SoapFault(error), m_host.version, {{"EXT", ""}});
    }
    return Response(200, kXmlType, SoapResponse(service.type, soap.action, outputs), m_host.version,
                    {{"EXT", ""}});
}

// Handles three requests: UNSUBSCRIBE, a SUBSCRIBE with a SID, which renews, and a SUBSCRIBE
// without one, which is new. The lock is held to the end, so the event thread cannot see a new
// entry before its initial event is noted.
tools::CHttpResponse CMediaServer::Subscription(int service, const tools::CHttpRequest& request) {
    const std::string& version = m_host.version;
    const std::string* sid = request.Header("sid");
    const std::string* callback = request.Header("callback");
    const std::string* nt = request.Header("nt");
    const std::string* timeout = request.Header("timeout");
    const std::uint32_t now = os::TickCount();
    CLock lock(m_subscription_mutex);
    if (request.method == "UNSUBSCRIBE") {
        // UNSUBSCRIBE and a renewal name the subscription by SID alone; CALLBACK or NT beside it
        // is a malformed request and gives 400.
        if (sid == nullptr || callback != nullptr || nt != nullptr) return Refusal(400, version);
        const int status = m_subscriptions.Unsubscribe(service, *sid);
        return status == 200 ? Response(200, "", "", version) : Refusal(status, version);
    }
    if (sid != nullptr) {
        if (callback != nullptr || nt != nullptr) return Refusal(400, version);
        int seconds = 0;
        const int status = m_subscriptions.Renew(service, *sid, timeout, now, &seconds);
        if (status != 200) return Refusal(status, version);
        return Response(200, "", "", version,
                        {{"SID", *sid}, {"TIMEOUT", "Second-" + std::to_string(seconds)}});
    }
    if (callback == nullptr || nt == nullptr || *nt != "upnp:event") return Refusal(412, version);
    CSubscription subscription;
    const int status = m_subscriptions.Subscribe(service, *callback, request.peer_ip, timeout, now,
                                                 RandomUuid(), &subscription);
    if (status != 200) return Refusal(status, version);
    // This is the latest time for the initial event. Answered normally brings it closer, but if it
    // never runs the event still goes out at this time.
    m_initial.push_back({service, subscription.sid, now + kInitialEventLatestMs});
    Log(kLogDiscovery, "subscription " + subscription.sid + " to " + Services()[service].name +
                           " from " + IpText(request.peer_ip));
    tools::CHttpResponse response =
        Response(200, "", "", version,
                 {{"SID", subscription.sid},
                  {"TIMEOUT", "Second-" + std::to_string((subscription.expires - now) / 1000u)}});
    const std::string new_sid = subscription.sid;
    // Ties the initial event to the answer, which carries the SID: a subscriber needs to know it
    // before it can place the event. The SID is captured as a copy because subscription ends with
    // this call.
    response.sent = [this, service, new_sid] { Answered(service, new_sid); };
    return response;
}

// Sets the initial event to a short delay from now and wakes the loop. If that event has already
// been taken, no entry matches and nothing changes.
void CMediaServer::Answered(int service, const std::string& sid) {
    CLock lock(m_subscription_mutex);
    for (CInitial& pending : m_initial)
        if (pending.service == service && pending.sid == sid)
            pending.due = os::TickCount() + kInitialEventDelayMs;
    os::SignalEvent(m_event_wake);
}

// The complete set of evented variables of a service, used for initial and change events alike.
// Only those of the content directory vary here; the registrar leaves the switch and gets the
// fixed values at the end.
std::vector<std::pair<std::string, std::string>> CMediaServer::Properties(
    int service, const std::string& container_updates) {
    switch (Services()[service].id) {
        case ServiceId::kContentDirectory:
            return {{"SystemUpdateID", std::to_string(m_system_update_id.load())},
                    {"ContainerUpdateIDs", container_updates}};
        case ServiceId::kConnectionManager:
            return {{"SourceProtocolInfo", SourceProtocolInfo()},
                    {"SinkProtocolInfo", ""},
                    {"CurrentConnectionIDs", "0"}};
        case ServiceId::kRegistrar:
            break;
    }
    return {{"AuthorizationGrantedUpdateID", "0"},
            {"AuthorizationDeniedUpdateID", "0"},
            {"ValidationSucceededUpdateID", "0"},
            {"ValidationRevokedUpdateID", "0"}};
}

// Sends one after the other, each with its own SID and SEQ, and does not try a failed one again.
// The caller must not hold the subscription mutex, since each peer can take several waits.
void CMediaServer::SendEvents(int service, const std::vector<CSubscription>& to,
                              const std::string& container_updates) {
    const std::vector<std::pair<std::string, std::string>> properties =
        Properties(service, container_updates);
    for (const CSubscription& subscription : to) {
        if (m_stop) return;
        const bool sent =
            SendBounded(subscription.ip, subscription.port, EventMessage(subscription, properties));
        Log(kLogDiscovery, std::string("event ") + (sent ? "sent to " : "not taken by ") +
                               IpText(subscription.ip) + " (" + subscription.sid + ", SEQ " +
                               std::to_string(subscription.seq) + ")");
    }
}

void CMediaServer::EventLoop() {
    // Set back by one interval, so that the first change is announced without waiting. The
    // unsigned difference used below also holds when the tick count wraps.
    std::uint32_t last_event = os::TickCount() - kEventModerationMs;
    std::uint32_t announced_id = m_system_update_id.load();
    int content_service = 0;
    for (int i = 0; i < kServiceCount; ++i)
        if (Services()[i].id == ServiceId::kContentDirectory) content_service = i;
    while (!m_stop) {
        // Wakes on a signal or after the time limit, so that changes of the content, due initial
        // events and expiry are noticed without anyone calling Wake.
        os::WaitEvents(&m_event_wake, 1, 100);
        if (m_stop) break;
        Tree();  // a change of the shares or the catalog moves SystemUpdateID on
        std::vector<std::pair<int, CSubscription>> initial;
        std::vector<CSubscription> changed;
        std::string container_updates;
        const std::uint32_t now = os::TickCount();
        {
            // Under the lock entries are only picked and copied; the sending comes after it, so a
            // slow subscriber does not block SUBSCRIBE requests.
            CLock lock(m_subscription_mutex);
            m_subscriptions.Expire(now);
            // The initial events: each new subscription's own, SEQ 0.
            for (std::size_t i = m_initial.size(); i-- > 0;) {
                const CInitial pending = m_initial[i];
                // A signed difference, so the comparison survives the wrap of the tick count.
                if (static_cast<std::int32_t>(now - pending.due) < 0) continue;
                m_initial.erase(m_initial.begin() + static_cast<std::ptrdiff_t>(i));
                CSubscription entry;
                // False when the subscription was cancelled or ran out in the meantime; its
                // pending entry is gone either way.
                if (m_subscriptions.TakeInitial(pending.service, pending.sid, &entry))
                    initial.emplace_back(pending.service, entry);
            }
            const std::uint32_t id = m_system_update_id.load();
            // Changes within one interval are gathered into one event. Those held back are not
            // lost, because announced_id stays behind until an event is due.
            if (id != announced_id && now - last_event >= kEventModerationMs) {
                changed = m_subscriptions.TakeForEvent(content_service);
                container_updates = TakeContainerUpdates();
                // The id read before the containers were taken: a change that comes in between
                // makes the ids differ again and leads to another event.
                announced_id = id;
                last_event = now;
            }
        }
        // Initial events must go first. An entry taken above already has SEQ 1 and may be in
        // changed too, so the other order would send it SEQ 1 before SEQ 0.
        for (const auto& entry : initial) SendEvents(entry.first, {entry.second}, std::string());
        if (!changed.empty()) SendEvents(content_service, changed, container_updates);
    }
}

}  // namespace upnp
}  // namespace agent
