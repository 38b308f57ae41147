/*
 * OVRUDidado/Results.hpp: the result codes of the C++ layer (included by
 * OVRUDidado.hpp).  One list: every code a host can meet, with its name, what
 * it means and what to do about it: the library's own (MS_RC_*), the layer's
 * own (negative, never sent by the library or the reference agent), and the
 * statuses of the reference agent (ovms-agent), which reach the host unchanged.
 * Another agent may answer with numbers of its own; they are not in the list.
 */
#ifndef OVRUDIDADO_RESULTS_HPP
#define OVRUDIDADO_RESULTS_HPP

#include <cstddef>
#include <string>
#include <utility>

#include "OVRUDidado.h"

namespace OVRUDidado {

/* A result: one of the codes below, or an agent's status passed through.
 * [[nodiscard]]: a dropped result is a compiler warning. */
enum class [[nodiscard]] Result : int{
    Ok = MS_RC_OK, TypeConflict = MS_RC_TYPE_CONFLIC, Fail = MS_RC_FAIL,
    NotConnected = MS_RC_NOT_CONNECTED, ReplyTooLarge = MS_RC_REPLY_TOO_LARGE,
    NoArtFolder = MS_RC_NO_ART_FOLDER, NameTooLong = MS_RC_NAME_TOO_LONG,
    OutOfRange = MS_RC_OUT_OF_RANGE, ValueTooLong = MS_RC_VALUE_TOO_LONG,
    // The layer's own: nothing of them crosses the library's interface.
    TimedOut = -1,         // a wait of the layer ended before its answer came
    Cancelled = -2,        // the request's handle or its MediaServer went first
    BadAddress = -3,       // MediaServer::Create: not "a.b.c.d" or "a.b.c.d:port"
    NoThumbnailFile = -4,  // RequestResource: the thumbnail file cannot be read
};

/* Who reports a code. */
enum class ResultSource { Library, Layer, ReferenceAgent };

struct ResultCode {
    int code;
    const char* name;     // "MS_RC_OK", "Result::TimedOut", "" for an agent's status
    const char* meaning;  // a few words, no full stop
    const char* remedy;   // what a host or its user can do, "" when nothing
    ResultSource source;
};

namespace detail {

inline constexpr ResultCode kResultCodes[] = {
    {MS_RC_OK, "MS_RC_OK", "success", "", ResultSource::Library},
    {MS_RC_TYPE_CONFLIC, "MS_RC_TYPE_CONFLIC",
     "an argument failed the library's check (empty, a line break, too long); nothing was sent",
     "check the value given", ResultSource::Library},
    {MS_RC_FAIL, "MS_RC_FAIL", "the library could not create its object or start its event thread",
     "check that UDP sockets on the loopback address are allowed, then try again",
     ResultSource::Library},
    {MS_RC_NOT_CONNECTED, "MS_RC_NOT_CONNECTED",
     "the agent did not answer: no connection, or it broke before a reply",
     "start the agent (ovms-agent, or the media server's service) and try again",
     ResultSource::Library},
    {MS_RC_REPLY_TOO_LARGE, "MS_RC_REPLY_TOO_LARGE",
     "the agent's reply was too large (header over 8192 bytes or body over 64 MiB)",
     "share fewer folders or shorter paths; if it persists, the agent is misbehaving",
     ResultSource::Library},
    {MS_RC_NO_ART_FOLDER, "MS_RC_NO_ART_FOLDER",
     "a thumbnail was given but the data directory has no album-art folder",
     "start the agent once: it creates the folder in the data directory", ResultSource::Library},
    {MS_RC_NAME_TOO_LONG, "MS_RC_NAME_TOO_LONG", "the friendly name is over 260 characters",
     "choose a shorter name", ResultSource::Library},
    {MS_RC_OUT_OF_RANGE, "MS_RC_OUT_OF_RANGE", "a minimum size is over 1073741824 bytes",
     "give a smaller size", ResultSource::Library},
    {MS_RC_VALUE_TOO_LONG, "MS_RC_VALUE_TOO_LONG",
     "the agent's answer does not fit the host's buffer; it was not copied",
     "use shorter names or paths; if it persists, the agent is misbehaving", ResultSource::Library},
    {-1, "Result::TimedOut", "no answer came within the time given",
     "try again with a longer time; the agent may be busy or the answer was lost",
     ResultSource::Layer},
    {-2, "Result::Cancelled", "the request was cancelled before its answer came", "",
     ResultSource::Layer},
    {-3, "Result::BadAddress",
     "the agent's address is not \"a.b.c.d\" or \"a.b.c.d:port\" (port 1 to 65535)",
     "give a dotted IPv4 address, optionally with a port", ResultSource::Layer},
    {-4, "Result::NoThumbnailFile", "the thumbnail file cannot be read, or it is over 64 MiB",
     "check the thumbnail's path", ResultSource::Layer},
    {400, "", "not a request (the agent closed the connection)",
     "check that the library and the agent belong together", ResultSource::ReferenceAgent},
    {401, "", "the agent does not know this function", "update the agent",
     ResultSource::ReferenceAgent},
    {402, "", "an argument of the request is missing", "give every value",
     ResultSource::ReferenceAgent},
    {403, "", "a bad argument value (not a number, empty, out of range)", "check the value given",
     ResultSource::ReferenceAgent},
    {404, "", "not found: a folder that is not shared, or a file missing or outside the shares",
     "check the path and the list of shared folders", ResultSource::ReferenceAgent},
    {405, "", "the path is not a folder", "give the full path of an existing folder",
     ResultSource::ReferenceAgent},
    {406, "", "the thumbnail file cannot be read",
     "check the album-art folder of the data directory", ResultSource::ReferenceAgent},
    {407, "", "the media server is stopped", "start the media server (StartMediaServer)",
     ResultSource::ReferenceAgent},
    {408, "",
     "the hidden list is full (1024 entries or 256 KiB of paths), or the path is over 4096 bytes",
     "hide a folder above the files instead, or undo a hide first", ResultSource::ReferenceAgent},
    {409, "", "more than 256 shared folders", "remove a folder first",
     ResultSource::ReferenceAgent},
    {410, "", "the path holds ',' '|' or a line break, which the shared-folder lists cannot carry",
     "rename the folder or share a folder above it", ResultSource::ReferenceAgent},
    {411, "", "not an absolute path: the agent takes no path relative to its own directory",
     "give the full path", ResultSource::ReferenceAgent},
    {412, "", "the change would make the agent's saved state larger than its 4 MiB budget",
     "remove shared folders, hidden paths or services first", ResultSource::ReferenceAgent},
    {413, "", "the request header is too large (the agent closed the connection)",
     "use shorter paths", ResultSource::ReferenceAgent},
    {414, "", "the agent does not know this extension command", "update the agent",
     ResultSource::ReferenceAgent},
    {415, "", "the reply would not fit the client's 8192 bytes", "share fewer folders",
     ResultSource::ReferenceAgent},
    {416, "", "the account that asked may not read the folder, or the agent cannot tell who asked",
     "share a folder that account may read; run the agent as that account or as the superuser",
     ResultSource::ReferenceAgent},
    {500, "", "the agent could not save the change",
     "check the free space and the rights of the agent's data directory",
     ResultSource::ReferenceAgent},
};

}  // namespace detail

/* The whole list, for tools and tests that go through it. */
struct ResultCodeList {
    constexpr const ResultCode* begin() const noexcept { return detail::kResultCodes; }
    constexpr const ResultCode* end() const noexcept {
        return detail::kResultCodes + sizeof detail::kResultCodes / sizeof detail::kResultCodes[0];
    }
};
constexpr ResultCodeList ResultCodes() noexcept { return {}; }

/* The row of a code, or null for a number the list does not know. */
constexpr const ResultCode* FindResultCode(int code) noexcept {
    for (const ResultCode& row : ResultCodes())
        if (row.code == code) return &row;
    return nullptr;
}
constexpr const ResultCode* FindResultCode(Result result) noexcept {
    return FindResultCode(static_cast<int>(result));
}

/* True for a value that is neither the library's nor the layer's: the
 * agent's own status (the reference agent's are in the list). */
inline bool IsAgentStatus(Result result) noexcept {
    const ResultCode* row = FindResultCode(result);
    return row == nullptr || row->source == ResultSource::ReferenceAgent;
}

/* "MS_RC_OK" ... "MS_RC_VALUE_TOO_LONG", "Result::TimedOut" ..., or "agent status". */
inline const char* ResultName(Result result) noexcept {
    const ResultCode* row = FindResultCode(result);
    return row && *row->name ? row->name : "agent status";
}

/* What the result means, in a sentence without a full stop. */
inline std::string ResultMessage(Result result) {
    const ResultCode* row = FindResultCode(result);
    if (row && row->source != ResultSource::ReferenceAgent) return row->meaning;
    std::string text = "the agent answered with status " + std::to_string(static_cast<int>(result));
    if (row) text += std::string(": ") + row->meaning;
    return text;
}

/* What to do about it, "" when the list says nothing. */
inline const char* ResultRemedy(Result result) noexcept {
    const ResultCode* row = FindResultCode(result);
    return row ? row->remedy : "";
}

/* A result with the value an operation brought; value is meaningful when
 * ok().  [[nodiscard]] as Result. */
template <typename T>
struct [[nodiscard]] Outcome {
    Result result = Result::Fail;
    T value{};

    bool ok() const noexcept { return result == Result::Ok; }
    explicit operator bool() const noexcept { return ok(); }
    /* The result: Result::Ok when there is no error. */
    Result error() const noexcept { return result; }
    /* The value when ok(), else `fallback`. */
    template <typename U = T>
    T value_or(U&& fallback) const& {
        return ok() ? value : static_cast<T>(std::forward<U>(fallback));
    }
    template <typename U = T>
    T value_or(U&& fallback) && {
        return ok() ? std::move(value) : static_cast<T>(std::forward<U>(fallback));
    }
    const char* name() const noexcept { return ResultName(result); }
    std::string message() const { return ResultMessage(result); }
};

}  // namespace OVRUDidado

#endif /* OVRUDIDADO_RESULTS_HPP */
