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

// Formats and exchanges request `id` with m_request_mutex held.  A request
// refused by its checks (a text holding CR or LF, or one too long for the
// request buffer) is MS_RC_TYPE_CONFLIC before any connection is tried.
template <typename... Args>
Exchanged ExchangeLocked(CClientMediaServer& client, RequestId id, Args... args) {
    static_assert((IsRequestArgument<Args>() && ...), "a request argument is an int or a text");
    Exchanged r;
    r.sent = false;
    r.result = client.FormatRequest(id, args...);
    if (r.result != MS_RC_OK) return r;
    r.result = client.SendRequest(&r.sent);
    return r;
}

// The whole frame: lock, exchange, copy on the lock, unlock.
template <typename Copy, typename... Args>
Exchanged RunExchange(CClientMediaServer& client, Copy copy, RequestId id, Args... args) {
    os::MutexLock lock(client.RequestMutex());
    Exchanged r = ExchangeLocked(client, id, args...);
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
