/*
 * OVRUDidado.hpp: a C++17 layer over the interface of OVRUDidado.h, in this
 * header alone (nothing of it is in the library; the raw interface is
 * unchanged and stays at hand through MediaServer::Raw).
 *
 *   auto created = OVRUDidado::MediaServer::Create();
 *   if (!created) return std::puts(created.message().c_str()), 1;
 *   OVRUDidado::MediaServer& server = created.value;
 *   auto state = server.GetServerState();               // Outcome<int>
 *   auto folders = server.QuerySharedFolders();         // Outcome<vector<string>>
 *   server.ShareFolder(L"C:\\Music");                   // UTF-16 variant by argument type
 *
 * Ownership.  A MediaServer owns its client object and releases it when it
 * is destroyed or Reset; it can be moved, not copied.  AddRef and Release are
 * not offered: there is one owner.
 *
 * Texts.  Narrow arguments and results are std::string (UTF-8 for the agent,
 * passed through unchanged); UTF-16 ones are WString: std::wstring on
 * Windows, std::u16string elsewhere.  The argument's type selects the
 * variant; where an operation has no text argument, the tag `wide` selects
 * the UTF-16 one (QuerySharedFolders(OVRUDidado::wide)).  A text holding a
 * zero character could not reach the agent whole: it is refused with
 * Result::TypeConflict and nothing is sent, like a text holding CR or LF.
 *
 * Results.  Every operation returns a Result, or an Outcome<T> with a Result
 * and the value it brought; the value is meaningful only when the result is
 * Result::Ok (QueryWMPStatus excepted, see there).  ResultName and
 * ResultMessage tell what a result means; a value other than the library's
 * own codes is the agent's status, passed through.  An operation on an empty
 * MediaServer returns Result::Fail.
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
 *   - An exception thrown by the callback is caught and dropped: it must not
 *     cross the library's frames.
 * The layer's own copies may throw std::bad_alloc in the calling thread.
 */
#ifndef OVRUDIDADO_HPP
#define OVRUDIDADO_HPP

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "OVRUDidado.h"

namespace OVRUDidado {

/* The host's UTF-16 text: std::wstring on Windows, std::u16string elsewhere. */
using WString = std::basic_string<OV_WCHAR>;

/* The result codes; any other value is the agent's status, passed through. */
enum class Result : int {
    Ok = MS_RC_OK,
    TypeConflict = MS_RC_TYPE_CONFLIC,
    Fail = MS_RC_FAIL,
    NotConnected = MS_RC_NOT_CONNECTED,
    ReplyTooLarge = MS_RC_REPLY_TOO_LARGE,
    NoArtFolder = MS_RC_NO_ART_FOLDER,
    NameTooLong = MS_RC_NAME_TOO_LONG,
    OutOfRange = MS_RC_OUT_OF_RANGE,
    ValueTooLong = MS_RC_VALUE_TOO_LONG,
};

namespace detail {

struct ResultRow {
    Result result;
    const char* name;
    const char* message;
};

inline const ResultRow* FindResult(Result result) noexcept {
    static const ResultRow kRows[] = {
        {Result::Ok, "MS_RC_OK", "success"},
        {Result::TypeConflict, "MS_RC_TYPE_CONFLIC",
         "an argument failed its check; nothing was sent"},
        {Result::Fail, "MS_RC_FAIL",
         "the client object could not be created, or its event thread could not start"},
        {Result::NotConnected, "MS_RC_NOT_CONNECTED",
         "the agent could not be reached, or the connection broke before its reply"},
        {Result::ReplyTooLarge, "MS_RC_REPLY_TOO_LARGE",
         "the agent's reply was too large (header over 8192 bytes or body over 64 MiB)"},
        {Result::NoArtFolder, "MS_RC_NO_ART_FOLDER",
         "a thumbnail was given but the data directory has no album-art folder"},
        {Result::NameTooLong, "MS_RC_NAME_TOO_LONG", "the friendly name is over 260 characters"},
        {Result::OutOfRange, "MS_RC_OUT_OF_RANGE", "a minimum size is over 1073741824"},
        {Result::ValueTooLong, "MS_RC_VALUE_TOO_LONG",
         "the agent's value does not fit the result buffer; it was not copied"},
    };
    for (const ResultRow& row : kRows)
        if (row.result == result) return &row;
    return nullptr;
}

}  // namespace detail

/* True for a value that is not one of the library's codes: the agent's own
 * status number (docs/agent-guide.md lists the reference agent's). */
inline bool IsAgentStatus(Result result) noexcept { return detail::FindResult(result) == nullptr; }

/* "MS_RC_OK" ... "MS_RC_VALUE_TOO_LONG", or "agent status". */
inline const char* ResultName(Result result) noexcept {
    const detail::ResultRow* row = detail::FindResult(result);
    return row ? row->name : "agent status";
}

/* What the result means, in a sentence without a full stop. */
inline std::string ResultMessage(Result result) {
    const detail::ResultRow* row = detail::FindResult(result);
    if (row) return row->message;
    return "the agent answered with status " + std::to_string(static_cast<int>(result));
}

/* A result with the value an operation brought; value is meaningful when
 * ok(). */
template <typename T>
struct Outcome {
    Result result = Result::Fail;
    T value{};

    bool ok() const noexcept { return result == Result::Ok; }
    explicit operator bool() const noexcept { return ok(); }
    const char* name() const noexcept { return ResultName(result); }
    std::string message() const { return ResultMessage(result); }
};

/* Selects the UTF-16 variant of an operation that has no text argument. */
struct Wide {
    explicit Wide() = default;
};
inline constexpr Wide wide{};

/* One entry of QuerySharedFoldersEx: the shared folder and the value the
 * agent keeps beside it, which the library does not interpret. */
template <typename String>
struct SharedFolder {
    String folder;
    String companion;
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

enum class EventType : int {
    Path1 = MS_EVENT_PATH_1,
    Path2 = MS_EVENT_PATH_2,
    Path3 = MS_EVENT_PATH_3,
    Path4 = MS_EVENT_PATH_4,
    ServerWakeUp = MS_EVENT_SERVER_WAKEUP,
    PathResult = MS_EVENT_PATH_RESULT,
};

/* One event, its texts copied: the callback may keep the Event. */
struct Event {
    EventType type = EventType::Path1;
    int status = 0;
    WString file_path;  // empty for ServerWakeUp
    WString result;     // PathResult only
};

using EventCallback = std::function<void(const Event&)>;

namespace detail {

/* The host handler that the library calls: it copies the event and hands it
 * to the callback of the moment.  Owned by shared pointers, so that a
 * delivery in progress keeps it alive. */
class EventBridge final : public IOV_MS_EventHandler,
                          public std::enable_shared_from_this<EventBridge> {
public:
    void Set(EventCallback callback) {
        auto next = std::make_shared<const EventCallback>(std::move(callback));
        std::lock_guard<std::mutex> lock(m_lock);
        m_callback.swap(next);
        // The old callback is destroyed here, after the lock is released.
    }

    void OnNotifyPath1(int status, const OV_WCHAR* path) override {
        Deliver(EventType::Path1, status, path, nullptr);
    }
    void OnNotifyPath2(int status, const OV_WCHAR* path) override {
        Deliver(EventType::Path2, status, path, nullptr);
    }
    void OnNotifyPath3(int status, const OV_WCHAR* path) override {
        Deliver(EventType::Path3, status, path, nullptr);
    }
    void OnNotifyPath4(int status, const OV_WCHAR* path) override {
        Deliver(EventType::Path4, status, path, nullptr);
    }
    void OnNotifyServerWakeUP(int status) override {
        Deliver(EventType::ServerWakeUp, status, nullptr, nullptr);
    }
    void OnNotifyReserved(int) override {}  // the library never calls it
    void OnNotifyPathResult(int status, const OV_WCHAR* path, const OV_WCHAR* result) override {
        Deliver(EventType::PathResult, status, path, result);
    }

private:
    void Deliver(EventType type, int status, const OV_WCHAR* path,
                 const OV_WCHAR* result) noexcept {
        // Nothing may be thrown into the library's event thread.
        try {
            const std::shared_ptr<EventBridge> keep = weak_from_this().lock();
            std::shared_ptr<const EventCallback> callback;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                callback = m_callback;
            }
            if (!callback || !*callback) return;
            Event event;
            event.type = type;
            event.status = status;
            if (path) event.file_path = path;
            if (result) event.result = result;
            (*callback)(event);
        } catch (...) {
        }
    }

    std::mutex m_lock;
    std::shared_ptr<const EventCallback> m_callback;
};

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

}  // namespace detail

class MediaServer {
public:
    /* An empty object: every operation returns Result::Fail. */
    MediaServer() noexcept = default;
    /* Takes over a client object from CreateMediaServer; it is released with
     * this MediaServer. */
    explicit MediaServer(IOV_MS_MediaServer* adopted) noexcept : m_server(adopted) {}
    MediaServer(MediaServer&& other) noexcept
        : m_server(other.m_server), m_events(std::move(other.m_events)) {
        other.m_server = nullptr;
    }
    MediaServer& operator=(MediaServer&& other) noexcept {
        if (this != &other) {
            Reset();
            m_server = other.m_server;
            m_events = std::move(other.m_events);
            other.m_server = nullptr;
        }
        return *this;
    }
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;
    ~MediaServer() { Reset(); }

    /* CreateMediaServer with the default agent (127.0.0.1, the port of its
     * settings file), or with "a.b.c.d" or "a.b.c.d:port" (an empty address
     * makes the event port listen on every interface).  No connection is
     * made until the first operation. */
    static Outcome<MediaServer> Create() { return CreateAt(nullptr); }
    static Outcome<MediaServer> Create(const std::string& address) {
        if (!detail::Passable(address)) return {Result::TypeConflict, MediaServer()};
        return CreateAt(address.c_str());
    }

    explicit operator bool() const noexcept { return m_server != nullptr; }
    /* The raw interface, still owned by this object. */
    IOV_MS_MediaServer* Raw() const noexcept { return m_server; }
    /* Releases the client object now: its threads have ended when this
     * returns, so the callback is no longer called. */
    void Reset() noexcept {
        if (m_server) m_server->Release();
        m_server = nullptr;
        m_events.reset();
    }

    // ---- events
    /* Registers the callback (an empty one drops events) and the event port
     * with the agent; the first call starts the event thread. */
    Result SetEventHandler(EventCallback callback) {
        if (!m_server) return Result::Fail;
        if (!m_events) m_events = std::make_shared<detail::EventBridge>();
        m_events->Set(std::move(callback));
        return Code(m_server->SetEventHandler(m_events.get()));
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
    Outcome<int> GetServerState() {
        return Number([](IOV_MS_MediaServer& m, int* v) { return m.GetServerState(v); });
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
    Outcome<int> QueryScanState() {
        return Number([](IOV_MS_MediaServer& m, int* v) { return m.QueryScanState(v); });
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
        for (int i = 0; i < count; ++i)
            out.value.push_back(
                {first[i] ? first[i] : Empty<Char>(), second[i] ? second[i] : Empty<Char>()});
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
    std::shared_ptr<detail::EventBridge> m_events;
};

}  // namespace OVRUDidado

#endif /* OVRUDIDADO_HPP */
