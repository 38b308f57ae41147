/*
 * OVRUDidado.hpp: a C++17 layer over the interface of OVRUDidado.h, in
 * headers alone (this one and those of OVRUDidado/; nothing of it is in the
 * library, whose interface is unchanged and stays at hand through
 * MediaServer::Raw).
 *
 *   auto created = OVRUDidado::MediaServer::Create();
 *   if (!created) return std::puts(created.message().c_str()), 1;
 *   OVRUDidado::MediaServer& server = created.value;
 *   auto state = server.GetServerState();               // Outcome<ServerState>
 *   auto folders = server.QuerySharedFolders();         // Outcome<vector<string>>
 *   auto shared = server.ShareFolder(OVRUDIDADO_TEXT("/srv/music"));  // UTF-16 variant
 *   auto idle = server.WaitForScanIdle(std::chrono::seconds(60));
 *   auto resource = server.RequestResource("/srv/music/a.mp3").Get();  // Outcome<Resource>
 *
 * Ownership.  A MediaServer owns its client object and releases it when it
 * is destroyed or Reset; it can be moved, not copied.  AddRef and Release are
 * not offered: there is one owner.
 *
 * Texts.  Narrow arguments and results are std::string (UTF-8 for the agent,
 * passed through unchanged); UTF-16 ones are WString: std::wstring on
 * Windows, std::u16string elsewhere (OVRUDIDADO_TEXT("...") is a literal of
 * it on both; ToUtf8 and ToWString convert).  The argument's type selects
 * the variant; where an operation has no text argument, the tag `wide`
 * selects the UTF-16 one (QuerySharedFolders(OVRUDidado::wide)).  A text
 * holding a zero character could not reach the agent whole: it is refused
 * with Result::TypeConflict and nothing is sent, like a text holding CR or LF.
 *
 * Results.  Every operation returns a Result, or an Outcome<T> with a Result
 * and the value it brought; both are [[nodiscard]].  The value is meaningful
 * only when the result is Result::Ok (QueryWMPStatus excepted, see there).
 * ResultName, ResultMessage and ResultRemedy read the one list of codes
 * (OVRUDidado/Results.hpp); a value other than the library's and the layer's
 * own codes is the agent's status, passed through.  An operation on an
 * empty MediaServer returns Result::Fail.
 *
 * Lists are vectors that own their texts: nothing points into the library's
 * storage once an operation has returned.
 *
 * Threads.
 *   - Every operation may be called from any thread, also at the same time
 *     as other operations on the same object; the library runs one exchange
 *     with the agent at a time.
 *   - Create, the move operations, Reset and the destructor must not
 *     run while another thread uses the same MediaServer.
 *   - The event callback runs on the library's event thread, one event at a
 *     time.  It may call any operation of the object, SetEventHandler
 *     included; it must not destroy, Reset or move it.  Setting a new
 *     callback is safe while an event is being delivered: that event may
 *     still reach the old one.
 *   - The waits (RequestResource, WaitForScanIdle, WatchScan) use one thread
 *     of the layer's own per MediaServer, started on first use and ended by
 *     Reset.  Their callbacks follow the rules of the event callback.
 *   - An exception thrown by a callback is caught and dropped: it must not
 *     cross the library's frames.
 * The layer's own copies may throw std::bad_alloc (and the thread's start
 * std::system_error) in the calling thread.
 */
#ifndef OVRUDIDADO_HPP
#define OVRUDIDADO_HPP

#if __cplusplus < 201703L && (!defined(_MSVC_LANG) || _MSVC_LANG < 201703L)
#error "OVRUDidado.hpp needs C++17 or later (-std=c++17, /std:c++17); OVRUDidado.h alone is C++98"
#endif

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "OVRUDidado.h"
#include "OVRUDidado/Events.hpp"
#include "OVRUDidado/Results.hpp"
#include "OVRUDidado/Text.hpp"
#include "OVRUDidado/Waiting.hpp"

namespace OVRUDidado {

/* Selects the UTF-16 variant of an operation that has no text argument. */
struct Wide {
    explicit Wide() = default;
};
inline constexpr Wide wide{};

/* One entry of QuerySharedFoldersEx: the shared folder, the text the agent
 * keeps beside it (companion, which the library does not interpret), and
 * that text read as the reference agent writes it: the excluded folders
 * separated by "|". */
template <typename String>
struct SharedFolder {
    String folder;
    String companion;
    std::vector<String> exclusions;
};

struct MinimumSize {
    int audio = 0;
    int video = 0;
    int image = 0;
};

/* What Extension brings back.  text: the agent's result text, empty when it
 * was not copied.  size: what the raw interface reports in ext_buf_size: in
 * the narrow variant the agent's "ExtBufSize"; in the UTF-16 variant the
 * bytes written (text and terminator), or ~needed when the capacity was too
 * small, or the agent's value when it reported 0 or less. */
template <typename String>
struct ExtensionReply {
    String text;
    int size = 0;
};

/* Large enough for any text the agent can return in its reply header. */
constexpr int kExtensionCapacity = 8192;
constexpr int kWideExtensionCapacity = 2 * 8192;

/* A thumbnail for RequestResource, read from a file by the layer (at most
 * kThumbnailFileLimit bytes). */
struct ThumbnailFile {
    explicit ThumbnailFile(std::filesystem::path file) : path(std::move(file)) {}
    std::filesystem::path path;
};
constexpr std::size_t kThumbnailFileLimit = 64u << 20;

/* How long RequestResource and WaitForScanIdle wait unless told: the
 * library gives up on a reply after 30 s, and an answer comes after it. */
constexpr std::chrono::milliseconds kDefaultWait{30000};

namespace detail {

/* The library keeps list results in storage of the whole process, valid
 * until the next list query: the queries of this layer (in this module) take
 * turns, each copying its texts before the next may run. */
inline std::mutex& ListLock() {
    static std::mutex lock;
    return lock;
}

template <typename String>
bool Passable(const String& text) noexcept {
    return text.find(typename String::value_type()) == String::npos;
}

/* A buffer of at least `units` characters holding `sent` and its terminator:
 * the operations that read the buffer's text before they overwrite it. */
template <typename Char>
std::vector<Char> BufferWith(const std::basic_string<Char>& sent, std::size_t units) {
    std::vector<Char> buffer(sent.size() + 1 > units ? sent.size() + 1 : units, Char());
    sent.copy(buffer.data(), sent.size());
    return buffer;
}

/* The addresses CreateMediaServer is given by this layer: "" (the default
 * host), "a.b.c.d", "a.b.c.d:port" or ":port" (the default host at that
 * port); every part decimal, octets 0 to 255, the port 1 to 65535. */
inline bool IsAgentAddress(const std::string& address) noexcept {
    const std::size_t colon = address.find(':');
    const std::string host = address.substr(0, colon);
    if (!host.empty()) {
        int octets = 0;
        std::size_t i = 0;
        while (true) {
            std::size_t digits = 0;
            int value = 0;
            while (i < host.size() && host[i] >= '0' && host[i] <= '9' && digits < 4)
                value = value * 10 + (host[i++] - '0'), ++digits;
            if (digits == 0 || digits > 3 || value > 255) return false;
            ++octets;
            if (i == host.size()) break;
            if (host[i] != '.' || octets == 4) return false;
            ++i;
        }
        if (octets != 4) return false;
    }
    if (colon == std::string::npos) return true;
    const std::string port = address.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

/* The reference agent's exclusion separator in ShareFolderEx and
 * QuerySharedFoldersEx. */
template <typename Char>
std::vector<std::basic_string<Char>> SplitExclusions(const std::basic_string<Char>& text) {
    std::vector<std::basic_string<Char>> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t bar = text.find(Char('|'), start);
        if (bar == std::basic_string<Char>::npos) bar = text.size();
        if (bar > start) parts.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return parts;
}

}  // namespace detail

class MediaServer {
public:
    /* An empty object: every operation returns Result::Fail. */
    MediaServer() noexcept = default;
    /* Takes over a client object from CreateMediaServer (or a library loaded
     * at run time); it is released with this MediaServer.  Should the
     * layer's own state find no memory, the object is released and
     * std::bad_alloc thrown. */
    explicit MediaServer(IOV_MS_MediaServer* adopted) : m_server(adopted) {
        if (!adopted) return;
        try {
            m_core = std::make_shared<detail::Core>(adopted);
        } catch (...) {
            adopted->Release();
            m_server = nullptr;
            throw;
        }
    }
    MediaServer(MediaServer&& other) noexcept
        : m_server(other.m_server), m_core(std::move(other.m_core)) {
        other.m_server = nullptr;
    }
    MediaServer& operator=(MediaServer&& other) noexcept {
        if (this != &other) {
            Reset();
            m_server = other.m_server;
            m_core = std::move(other.m_core);
            other.m_server = nullptr;
        }
        return *this;
    }
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;
    ~MediaServer() { Reset(); }

    /* CreateMediaServer with the default agent (127.0.0.1, the port of its
     * settings file), or with "a.b.c.d", "a.b.c.d:port" or ":port" (any
     * address given, the empty one too, makes the event port listen on every
     * interface).  Any other text is refused with Result::BadAddress before
     * the library sees it (the library itself takes any text and fails only
     * when it connects).  No connection is made until the first operation. */
    static Outcome<MediaServer> Create() { return CreateAt(nullptr); }
    static Outcome<MediaServer> Create(const std::string& address) {
        if (!detail::Passable(address) || !detail::IsAgentAddress(address))
            return {Result::BadAddress, MediaServer()};
        return CreateAt(address.c_str());
    }

    explicit operator bool() const noexcept { return m_server != nullptr; }
    /* The raw interface, still owned by this object. */
    IOV_MS_MediaServer* Raw() const noexcept { return m_server; }
    /* Releases the client object now.  Waits under way end first: their
     * futures say Result::Cancelled and no callback (event, scan, resource)
     * runs once this returns; a QueryScanState of the layer's own that is
     * under way is waited for (at most the library's 30 s reply limit). */
    void Reset() noexcept {
        if (m_core) m_core->Stop();
        if (m_server) m_server->Release();
        m_server = nullptr;
        m_core.reset();
    }

    // ---- events
    /* Registers the callback (an empty one drops events) and the event port
     * with the agent; the first call starts the event thread. */
    Result SetEventHandler(EventCallback callback) {
        if (!m_server) return Result::Fail;
        m_core->SetCallback(std::move(callback));
        return Code(m_core->Register());
    }

    // ---- waiting
    /* Asks the agent for the resource of a file (GetResfromPath) and waits up
     * to `timeout` for its answer, the 1006 event for that path, in the
     * future of the handle.  The answer of each request is its own:
     * requests for different paths wait side by side; requests for the same
     * path are answered in the order they were sent.  Results: Ok with the
     * parsed Resource; the call's own failure at once (nothing waits then);
     * Result::TimedOut when no answer came in time (a lost datagram, an
     * answer the library could not pass: a path over 1023 UTF-16 units, a
     * result file outside the data directory); Result::Cancelled when the
     * handle or the MediaServer went first.  The first call registers the
     * layer's event handler with the library if SetEventHandler has not.
     * A narrow path must be UTF-8: the answer is matched in UTF-8. */
    ResourceRequest RequestResource(const std::string& file_path,
                                    const std::vector<unsigned char>& thumbnail = {},
                                    std::chrono::milliseconds timeout = kDefaultWait,
                                    ResourceCallback done = {}) {
        return RequestOf(file_path, file_path, thumbnail, timeout, std::move(done));
    }
    ResourceRequest RequestResource(const WString& file_path,
                                    const std::vector<unsigned char>& thumbnail = {},
                                    std::chrono::milliseconds timeout = kDefaultWait,
                                    ResourceCallback done = {}) {
        return RequestOf(file_path, ToUtf8(file_path), thumbnail, timeout, std::move(done));
    }
    /* With the thumbnail read from a file: Result::NoThumbnailFile when it
     * cannot be read or is larger than kThumbnailFileLimit. */
    ResourceRequest RequestResource(const std::string& file_path, const ThumbnailFile& thumbnail,
                                    std::chrono::milliseconds timeout = kDefaultWait,
                                    ResourceCallback done = {}) {
        return RequestWithFile(file_path, thumbnail, timeout, std::move(done));
    }
    ResourceRequest RequestResource(const WString& file_path, const ThumbnailFile& thumbnail,
                                    std::chrono::milliseconds timeout = kDefaultWait,
                                    ResourceCallback done = {}) {
        return RequestWithFile(file_path, thumbnail, timeout, std::move(done));
    }
    /* Callback form: `done` runs once with the outcome: on the library's
     * event thread for an answer, on the layer's thread for a time-out, in
     * this call for a failure of the call itself.  Never after the handle
     * (or the MediaServer) is gone. */

    /* Waits until the agent's scan is idle: the layer asks QueryScanState
     * (at once, then more and more rarely up to every 500 ms) until the
     * answer is idle, so that the end of a scan is seen even when its last
     * event was lost.  Ok with the scan's progress; Result::TimedOut, or the
     * last failure of QueryScanState, when `timeout` passed first (a paused
     * scan never becomes idle); Result::Cancelled when the MediaServer is
     * reset meanwhile. */
    Outcome<ScanProgress> WaitForScanIdle(std::chrono::milliseconds timeout = kDefaultWait) {
        if (!m_server) return {Result::Fail, ScanProgress()};
        const int registered = m_core->RegisterOnce();
        if (registered != MS_RC_OK) return {Code(registered), ScanProgress()};
        return m_core->WaitForScanIdle(timeout);
    }
    /* Scan callbacks: `progress` for every path event (types 1001 to 1004) on
     * the library's event thread; `finished` once QueryScanState confirms
     * that a scan which sent path events has ended, on the layer's thread.
     * They run until the ScanWatch is destroyed, never after. */
    Outcome<ScanWatch> WatchScan(ScanCallback progress, ScanCallback finished = {}) {
        if (!m_server) return {Result::Fail, ScanWatch()};
        const int registered = m_core->RegisterOnce();
        if (registered != MS_RC_OK) return {Code(registered), ScanWatch()};
        return {Result::Ok,
                ScanWatch(m_core, m_core->AddScanWatch(std::move(progress), std::move(finished)))};
    }

    // ---- connection and server
    Result DropConnection() {
        return Run([](IOV_MS_MediaServer& m) { return m.DropConnection(); });
    }
    Result StartMediaServer() {
        return Run([](IOV_MS_MediaServer& m) { return m.StartMediaServer(); });
    }
    Result StopMediaServer() {
        return Run([](IOV_MS_MediaServer& m) { return m.StopMediaServer(); });
    }
    Result NotifyAuthorizationChange() {
        return Run([](IOV_MS_MediaServer& m) { return m.NotifyAuthorizationChange(); });
    }
    Result ServerSetAwayModeKeyValue(int value) {
        return Run([=](IOV_MS_MediaServer& m) { return m.ServerSetAwayModeKeyValue(value); });
    }
    Result SetProcessPriority(int priority) {
        return Run([=](IOV_MS_MediaServer& m) { return m.SetProcessPriority(priority); });
    }
    Result AddService(const std::string& protocol, int port, const std::string& url,
                      int service_type) {
        if (!detail::Passable(protocol) || !detail::Passable(url)) return Result::TypeConflict;
        return Run([&](IOV_MS_MediaServer& m) {
            return m.AddService(protocol.c_str(), port, url.c_str(), service_type);
        });
    }
    Result RemoveService(unsigned int service_type) {
        return Run([=](IOV_MS_MediaServer& m) { return m.RemoveService(service_type); });
    }

    // ---- numbers
    Outcome<ServerState> GetServerState() {
        return As<ServerState>(
            Number([](IOV_MS_MediaServer& m, int* v) { return m.GetServerState(v); }));
    }
    Outcome<int> QueryNetworkStatus() {
        return Number([](IOV_MS_MediaServer& m, int* v) { return m.QueryNetworkStatus(v); });
    }
    Outcome<int> GetStreamState() {
        return Number([](IOV_MS_MediaServer& m, int* v) { return m.GetStreamState(v); });
    }
    Outcome<int> GetQuality() {
        return Number([](IOV_MS_MediaServer& m, int* v) { return m.GetQuality(v); });
    }
    Outcome<ScanState> QueryScanState() {
        return As<ScanState>(
            Number([](IOV_MS_MediaServer& m, int* v) { return m.QueryScanState(v); }));
    }
    Outcome<int> GetLogState() {
        return Number([](IOV_MS_MediaServer& m, int* v) { return m.GetLogState(v); });
    }
    Result SetQuality(int quality) {
        return Run([=](IOV_MS_MediaServer& m) { return m.SetQuality(quality); });
    }
    /* flags: bit 0 discovery log, bit 1 streaming log. */
    Result SetLogState(int flags) {
        return Run([=](IOV_MS_MediaServer& m) { return m.SetLogState(flags); });
    }
    Result SetMinimumSize(int audio, int video, int image) {
        return Run([=](IOV_MS_MediaServer& m) { return m.SetMinimumSize(audio, video, image); });
    }
    Outcome<MinimumSize> GetMinimumSize() {
        Outcome<MinimumSize> out;
        MinimumSize& v = out.value;
        out.result = Run(
            [&](IOV_MS_MediaServer& m) { return m.GetMinimumSize(&v.audio, &v.video, &v.image); });
        return out;
    }
    /* value holds the agent's answer whenever the request was sent, also with
     * a result other than Ok (it stays true when the reply did not say). */
    Outcome<bool> QueryWMPStatus() {
        Outcome<bool> out;
        bool exists = false;
        out.result = Run([&](IOV_MS_MediaServer& m) { return m.QueryWMPStatus(&exists); });
        out.value = exists;
        return out;
    }
    Result PauseScanFolder() {
        return Run([](IOV_MS_MediaServer& m) { return m.PauseScanFolder(); });
    }
    Result ResumeScanFolder() {
        return Run([](IOV_MS_MediaServer& m) { return m.ResumeScanFolder(); });
    }

    // ---- folders and files
    Result ShareFolder(const std::string& folder) { return ShareFolderOf(folder); }
    Result ShareFolder(const WString& folder) { return ShareFolderOf(folder); }
    Result RemoveFolderByName(const std::string& folder) { return RemoveFolderOf(folder); }
    Result RemoveFolderByName(const WString& folder) { return RemoveFolderOf(folder); }
    /* non_shared: the agent's list of folders below `folder` that stay
     * unshared, as one text. */
    Result ShareFolderEx(const std::string& folder, const std::string& non_shared) {
        return ShareFolderExOf(folder, non_shared);
    }
    Result ShareFolderEx(const WString& folder, const WString& non_shared) {
        return ShareFolderExOf(folder, non_shared);
    }
    /* The excluded folders as a list, joined with the reference agent's "|"
     * (absolute, or relative to `folder`); an entry holding "|" is refused
     * with Result::TypeConflict. */
    Result ShareFolderEx(const std::string& folder, const std::vector<std::string>& exclusions) {
        return ShareFolderExOf(folder, exclusions);
    }
    Result ShareFolderEx(const WString& folder, const std::vector<WString>& exclusions) {
        return ShareFolderExOf(folder, exclusions);
    }
    Result HideSharingFiles(const std::string& file_path) { return HideOf(file_path); }
    Result HideSharingFiles(const WString& file_path) { return HideOf(file_path); }
    Outcome<std::vector<std::string>> QuerySharedFolders() { return QueryList<char>(); }
    Outcome<std::vector<WString>> QuerySharedFolders(Wide) { return QueryList<OV_WCHAR>(); }
    Outcome<std::vector<SharedFolder<std::string>>> QuerySharedFoldersEx() {
        return QueryListEx<char>();
    }
    Outcome<std::vector<SharedFolder<WString>>> QuerySharedFoldersEx(Wide) {
        return QueryListEx<OV_WCHAR>();
    }

    // ---- media files
    /* Result::ValueTooLong when the URL does not fit the library's narrow
     * buffer; the UTF-16 variant brings an empty URL with the agent's result
     * instead. */
    Outcome<std::string> GetURLfromPath(const std::string& file_path) {
        return Url(
            file_path, OV_MS_URL_BUFFER_SIZE,
            [](IOV_MS_MediaServer& m, auto path, auto url) { return m.GetURLfromPath(path, url); });
    }
    Outcome<WString> GetURLfromPath(const WString& file_path) {
        return Url(file_path, OV_MS_WURL_UNITS, [](IOV_MS_MediaServer& m, auto path, auto url) {
            return m.GetURLfromPath(path, url);
        });
    }
    Outcome<std::string> GetVirtualURLfromPath(const std::string& file_path) {
        return Url(file_path, OV_MS_URL_BUFFER_SIZE,
                   [](IOV_MS_MediaServer& m, auto path, auto url) {
                       return m.GetVirtualURLfromPath(path, url);
                   });
    }
    Outcome<WString> GetVirtualURLfromPath(const WString& file_path) {
        return Url(file_path, OV_MS_WURL_UNITS, [](IOV_MS_MediaServer& m, auto path, auto url) {
            return m.GetVirtualURLfromPath(path, url);
        });
    }
    /* Announces the file to the agent, with a thumbnail when `thumbnail` is
     * not empty; the agent answers with an EventType::PathResult event. */
    Result GetResfromPath(const std::string& file_path,
                          const std::vector<unsigned char>& thumbnail = {}) {
        return ResOf(file_path, thumbnail);
    }
    Result GetResfromPath(const WString& file_path,
                          const std::vector<unsigned char>& thumbnail = {}) {
        return ResOf(file_path, thumbnail);
    }

    // ---- identity
    /* The request carries `sent` (usually empty; at most 1023 bytes, as the
     * library reads no further in its buffer, else Result::TypeConflict);
     * the result is the agent's device identity. */
    Outcome<std::string> GetUDN(const std::string& sent = std::string()) {
        return Fetch(sent, OV_MS_UDN_BUFFER_SIZE,
                     [](IOV_MS_MediaServer& m, char* buffer) { return m.GetUDN(buffer); });
    }
    Result SetFriendlyName(const std::string& name) { return FriendlyNameOf(name); }
    Result SetFriendlyName(const WString& name) { return FriendlyNameOf(name); }
    /* As GetUDN: the request carries `sent`. */
    Outcome<std::string> GetFriendlyName(const std::string& sent = std::string()) {
        return GetFriendlyNameOf(sent, OV_MS_FRIENDLY_NAME_BUFFER_SIZE);
    }
    /* The UTF-16 `sent` is at most 259 units, likewise. */
    Outcome<WString> GetFriendlyName(const WString& sent) {
        return GetFriendlyNameOf(sent, OV_MS_WFRIENDLY_NAME_UNITS);
    }
    Outcome<WString> GetFriendlyName(Wide) { return GetFriendlyName(WString()); }
    Result SetSimPath(const std::string& path) { return SimPathOf(path); }
    Result SetSimPath(const WString& path) { return SimPathOf(path); }

    // ---- extension commands
    /* Sends the command with its parameter and `capacity` (bytes of result
     * text the host accepts, terminator included; never negative here). */
    Outcome<ExtensionReply<std::string>> Extension(int command, const std::string& param,
                                                   int capacity = kExtensionCapacity) {
        return ExtensionOf(command, param, capacity);
    }
    Outcome<ExtensionReply<WString>> Extension(int command, const WString& param,
                                               int capacity = kWideExtensionCapacity) {
        return ExtensionOf(command, param, capacity);
    }

private:
    template <typename State>
    static Outcome<State> As(const Outcome<int>& number) {
        return {number.result, static_cast<State>(number.value)};
    }

    template <typename String>
    ResourceRequest RequestOf(const String& file_path, std::string match,
                              const std::vector<unsigned char>& thumbnail,
                              std::chrono::milliseconds timeout, ResourceCallback done) {
        if (!m_server) return Failed(Result::Fail, done);
        if (!detail::Passable(file_path) ||
            thumbnail.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return Failed(Result::TypeConflict, done);
        const int registered = m_core->RegisterOnce();
        if (registered != MS_RC_OK) return Failed(Code(registered), done);
        // Waiting before the call: the answer may come before it returns.
        // Requests take turns from here to the call's return, so that the
        // waits for one path are in the order of the agent's answers.
        std::shared_ptr<detail::ResourceWait> wait;
        Result sent = Result::Ok;
        {
            std::lock_guard<std::mutex> turn(m_core->SendLock());
            wait = m_core->AddResourceWait(std::move(match), detail::Clock::now() + timeout,
                                           std::move(done));
            sent = ResOf(file_path, thumbnail);
        }
        ResourceRequest request(m_core, wait);
        // Outside the turn: the callback may send a request of its own.
        if (sent != Result::Ok) m_core->Finish(wait, Outcome<Resource>{sent, Resource()});
        return request;
    }
    template <typename String>
    ResourceRequest RequestWithFile(const String& file_path, const ThumbnailFile& thumbnail,
                                    std::chrono::milliseconds timeout, ResourceCallback done) {
        std::vector<unsigned char> bytes;
        if (!ReadThumbnail(thumbnail, &bytes)) return Failed(Result::NoThumbnailFile, done);
        return RequestResource(file_path, bytes, timeout, std::move(done));
    }
    ResourceRequest Failed(Result result, const ResourceCallback& done) {
        auto wait = std::make_shared<detail::ResourceWait>();
        ResourceRequest request(m_core, wait);
        if (done) {
            try {
                done(Outcome<Resource>{result, Resource()});
            } catch (...) {
            }
        }
        wait->answered = true;
        wait->Settle(Outcome<Resource>{result, Resource()});
        return request;
    }
    static bool ReadThumbnail(const ThumbnailFile& file, std::vector<unsigned char>* bytes) {
        std::ifstream in(file.path, std::ios::binary);
        if (!in) return false;
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        if (size < 0 || static_cast<unsigned long long>(size) > kThumbnailFileLimit) return false;
        in.seekg(0, std::ios::beg);
        bytes->resize(static_cast<std::size_t>(size));
        if (size > 0) in.read(reinterpret_cast<char*>(bytes->data()), size);
        return static_cast<bool>(in) && in.gcount() == size;
    }

    static Outcome<MediaServer> CreateAt(const char* address) {
        Outcome<MediaServer> out;
        IOV_MS_MediaServer* server = nullptr;
        out.result = Code(CreateMediaServer(address, &server));
        if (out.ok()) out.value = MediaServer(server);
        return out;
    }

    static Result Code(int code) noexcept { return static_cast<Result>(code); }

    template <typename Call>
    Result Run(Call&& call) {
        if (!m_server) return Result::Fail;
        return Code(call(*m_server));
    }

    template <typename Call>
    Outcome<int> Number(Call&& call) {
        Outcome<int> out;
        int value = 0;
        out.result = Run([&](IOV_MS_MediaServer& m) { return call(m, &value); });
        if (out.ok()) out.value = value;
        return out;
    }

    template <typename String>
    Result ShareFolderOf(const String& folder) {
        if (!detail::Passable(folder)) return Result::TypeConflict;
        return Run([&](IOV_MS_MediaServer& m) { return m.ShareFolder(folder.c_str()); });
    }
    template <typename String>
    Result RemoveFolderOf(const String& folder) {
        if (!detail::Passable(folder)) return Result::TypeConflict;
        return Run([&](IOV_MS_MediaServer& m) { return m.RemoveFolderByName(folder.c_str()); });
    }
    template <typename String>
    Result ShareFolderExOf(const String& folder, const String& non_shared) {
        if (!detail::Passable(folder) || !detail::Passable(non_shared)) return Result::TypeConflict;
        return Run([&](IOV_MS_MediaServer& m) {
            return m.ShareFolderEx(folder.c_str(), non_shared.c_str());
        });
    }
    template <typename String>
    Result ShareFolderExOf(const String& folder, const std::vector<String>& exclusions) {
        String joined;
        for (const String& exclusion : exclusions) {
            if (exclusion.find(typename String::value_type('|')) != String::npos)
                return Result::TypeConflict;
            if (!joined.empty()) joined += typename String::value_type('|');
            joined += exclusion;
        }
        return ShareFolderExOf(folder, joined);
    }
    template <typename String>
    Result HideOf(const String& file_path) {
        if (!detail::Passable(file_path)) return Result::TypeConflict;
        return Run([&](IOV_MS_MediaServer& m) { return m.HideSharingFiles(file_path.c_str()); });
    }
    template <typename String>
    Result FriendlyNameOf(const String& name) {
        if (!detail::Passable(name)) return Result::TypeConflict;
        return Run([&](IOV_MS_MediaServer& m) { return m.SetFriendlyName(name.c_str()); });
    }
    template <typename String>
    Result SimPathOf(const String& path) {
        if (!detail::Passable(path)) return Result::TypeConflict;
        return Run([&](IOV_MS_MediaServer& m) { return m.SetSimPath(path.c_str()); });
    }
    template <typename String>
    Result ResOf(const String& file_path, const std::vector<unsigned char>& thumbnail) {
        if (!detail::Passable(file_path)) return Result::TypeConflict;
        if (thumbnail.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return Result::TypeConflict;
        const unsigned char* data = thumbnail.empty() ? nullptr : thumbnail.data();
        const int size = static_cast<int>(thumbnail.size());
        return Run(
            [&](IOV_MS_MediaServer& m) { return m.GetResfromPath(file_path.c_str(), data, size); });
    }

    // An operation that reads `sent` from a buffer of at least `units`
    // characters and overwrites it with its result.
    template <typename Char, typename Call>
    Outcome<std::basic_string<Char>> Fetch(const std::basic_string<Char>& sent, std::size_t units,
                                           Call&& call) {
        Outcome<std::basic_string<Char>> out;
        if (!detail::Passable(sent)) {
            out.result = Result::TypeConflict;
            return out;
        }
        std::vector<Char> buffer = detail::BufferWith(sent, units);
        out.result = Run([&](IOV_MS_MediaServer& m) { return call(m, buffer.data()); });
        if (out.ok()) out.value = buffer.data();
        return out;
    }
    template <typename Char>
    Outcome<std::basic_string<Char>> GetFriendlyNameOf(const std::basic_string<Char>& sent,
                                                       std::size_t units) {
        return Fetch(sent, units,
                     [](IOV_MS_MediaServer& m, Char* buffer) { return m.GetFriendlyName(buffer); });
    }
    template <typename Char, typename Call>
    Outcome<std::basic_string<Char>> Url(const std::basic_string<Char>& file_path,
                                         std::size_t units, Call&& call) {
        Outcome<std::basic_string<Char>> out;
        if (!detail::Passable(file_path)) {
            out.result = Result::TypeConflict;
            return out;
        }
        std::vector<Char> buffer(units, Char());
        out.result = Run([&](IOV_MS_MediaServer& m) {
            return call(m, file_path.c_str(), static_cast<Char*>(buffer.data()));
        });
        if (out.ok()) out.value = buffer.data();
        return out;
    }

    template <typename Char>
    Outcome<std::vector<std::basic_string<Char>>> QueryList() {
        Outcome<std::vector<std::basic_string<Char>>> out;
        std::lock_guard<std::mutex> lock(detail::ListLock());
        int count = 0;
        const Char** list = nullptr;
        out.result =
            Run([&](IOV_MS_MediaServer& m) { return m.QuerySharedFolders(&count, &list); });
        if (!out.ok()) return out;
        out.value.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
        for (int i = 0; i < count; ++i) out.value.emplace_back(list[i] ? list[i] : Empty<Char>());
        return out;
    }
    template <typename Char>
    Outcome<std::vector<SharedFolder<std::basic_string<Char>>>> QueryListEx() {
        Outcome<std::vector<SharedFolder<std::basic_string<Char>>>> out;
        std::lock_guard<std::mutex> lock(detail::ListLock());
        int count = 0;
        const Char** first = nullptr;
        const Char** second = nullptr;
        out.result = Run(
            [&](IOV_MS_MediaServer& m) { return m.QuerySharedFoldersEx(&count, &first, &second); });
        if (!out.ok()) return out;
        out.value.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
        for (int i = 0; i < count; ++i) {
            SharedFolder<std::basic_string<Char>> entry;
            entry.folder = first[i] ? first[i] : Empty<Char>();
            entry.companion = second[i] ? second[i] : Empty<Char>();
            entry.exclusions = detail::SplitExclusions(entry.companion);
            out.value.push_back(std::move(entry));
        }
        return out;
    }
    template <typename Char>
    static const Char* Empty() noexcept {
        static const Char kEmpty[1] = {Char()};
        return kEmpty;
    }

    template <typename Char>
    Outcome<ExtensionReply<std::basic_string<Char>>> ExtensionOf(
        int command, const std::basic_string<Char>& param, int capacity) {
        Outcome<ExtensionReply<std::basic_string<Char>>> out;
        if (!detail::Passable(param) || capacity < 0) {
            out.result = Result::TypeConflict;
            return out;
        }
        // capacity counts bytes: the library copies into the buffer only
        // what fits in that many.
        const std::size_t units = static_cast<std::size_t>(capacity) / sizeof(Char) + 1;
        std::vector<Char> buffer(units, Char());
        int size = capacity;
        out.result = Run([&](IOV_MS_MediaServer& m) {
            return m.Extension(command, param.c_str(), buffer.data(), &size);
        });
        out.value.size = size;
        if (out.ok()) out.value.text = buffer.data();
        return out;
    }

    IOV_MS_MediaServer* m_server = nullptr;
    std::shared_ptr<detail::Core> m_core;  // set whenever m_server is
};

}  // namespace OVRUDidado

#endif /* OVRUDIDADO_HPP */
