// The frame that every request operation shares: after its own checks, an
// operation takes m_request_mutex, runs one exchange, copies the reply fields
// it hands out while still holding the mutex, and only then releases it.
// Operations write this as
//     Exchanged r = RunExchange(client, copy, kReqX, args...);
// where `copy` is called with the outcome (Exchanged&, which it may change,
// e.g. to report a value that does not fit the host's buffer) on the lock.
#ifndef CLIENT_OPERATIONFRAME_H
#define CLIENT_OPERATIONFRAME_H

#include <cstring>
#include <string>
#include <type_traits>

#include "client/ClientMediaServer.h"
#include "common/Text.h"

// How an exchange ended.  `sent` tells whether the request went out: some
// outputs and log lines differ between "could not connect" (nothing sent,
// outputs untouched) and "sent, but the reply failed" (MS_RC_NOT_CONNECTED
// from the receive, some outputs still written).
struct Exchanged {
    int result;
    bool sent;
    bool NotConnected() const { return !sent && result == MS_RC_NOT_CONNECTED; }
};

// The request formats take ints (%d) and narrow texts (%s) only: an argument
// of another type would be read as the wrong one by the formatter, so it is
// refused when the operation is compiled.
template <typename T>
constexpr bool IsRequestArgument() {
    using U = typename std::decay<T>::type;
    return ((std::is_integral<U>::value || std::is_enum<U>::value) && sizeof(U) <= sizeof(int)) ||
           std::is_same<U, const char*>::value || std::is_same<U, char*>::value;
}

// One exchange's hold on the client: m_request_mutex, taken at construction
// and released at destruction, and the steps that need it.  Nothing else
// formats or sends a request (the client's friend).
class CExchangeFrame {
public:
    explicit CExchangeFrame(CClientMediaServer& client)
        : m_client(client), m_lock(client.m_request_mutex) {}
    CExchangeFrame(const CExchangeFrame&) = delete;
    CExchangeFrame& operator=(const CExchangeFrame&) = delete;

    // Checks and formats request `id` into the request buffer: MS_RC_OK, or
    // MS_RC_TYPE_CONFLIC for a text holding CR or LF or a request too long
    // for the buffer.
    template <typename... Args>
    int Format(RequestId id, Args... args) {
        static_assert((IsRequestArgument<Args>() && ...), "a request argument is an int or a text");
        return m_client.FormatRequest(id, args...);
    }
    // Connects, sends what Format made and receives the reply.
    int Send(bool* sent) { return m_client.SendRequest(sent); }
    // Both: a request refused by its checks is MS_RC_TYPE_CONFLIC before any
    // connection is tried.
    template <typename... Args>
    Exchanged Exchange(RequestId id, Args... args) {
        Exchanged r;
        r.sent = false;
        r.result = Format(id, args...);
        if (r.result != MS_RC_OK) return r;
        r.result = Send(&r.sent);
        return r;
    }

private:
    CClientMediaServer& m_client;
    os::MutexLock m_lock;
};

// The whole frame: lock, exchange, copy on the lock, unlock.
template <typename Copy, typename... Args>
Exchanged RunExchange(CClientMediaServer& client, Copy copy, RequestId id, Args... args) {
    CExchangeFrame frame(client);
    Exchanged r = frame.Exchange(id, args...);
    copy(r);
    return r;
}

// A frame with nothing to copy.
template <typename... Args>
Exchanged RunRequest(CClientMediaServer& client, RequestId id, Args... args) {
    return RunExchange(
        client, [](Exchanged&) {}, id, args...);
}

// A narrow text argument, sent unchanged.
inline int SendText(CClientMediaServer& client, RequestId id, const char* text) {
    if (!text) return MS_RC_TYPE_CONFLIC;
    return RunRequest(client, id, text).result;
}

// The bounded UTF-16 argument: the UTF-8 form in 1024 bytes, terminator
// included; one that does not fit is sent as an empty text.
const int kBoundedTextSize = 1024;

inline int SendBounded(CClientMediaServer& client, RequestId id, const os::wchar* text) {
    if (!text) return MS_RC_TYPE_CONFLIC;
    char utf8[kBoundedTextSize];
    ToUtf8Bounded(text, utf8, kBoundedTextSize);
    return RunRequest(client, id, static_cast<const char*>(utf8)).result;
}

// Copies a reply text into a host buffer of `capacity` bytes on MS_RC_OK when
// it fits with its terminator; otherwise leaves the buffer as it was and
// reports MS_RC_VALUE_TOO_LONG.
inline void CopyBounded(Exchanged& e, const std::string& value, char* out, std::size_t capacity) {
    if (e.result != MS_RC_OK) return;
    if (value.size() >= capacity) {
        e.result = MS_RC_VALUE_TOO_LONG;
        return;
    }
    std::memcpy(out, value.c_str(), value.size() + 1);
}

#endif  // CLIENT_OPERATIONFRAME_H
