// The agent's side of the request/reply protocol: a request parser that is
// fed bytes and knows nothing of sockets, and a reply builder.  The agent's
// own status numbers live here; they stay out of the library's result codes
// (0 2 5 6 7 25 29 30 31), so a host can tell who reported a failure.
#ifndef TOOLS_AGENT_PROTOCOL_H
#define TOOLS_AGENT_PROTOCOL_H

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace agent {

const int kStatusOk = 0;

// The agent's failure statuses, one row each: X(name, number).  Each is also a
// row of the hosts' list of result codes (OVRUDidado/Results.hpp), with its
// meaning and remedy; Protocol.cpp refuses to compile when the two differ.
#define OV_AGENT_STATUSES(X)                                                            \
    X(kStatusMalformed, 400) /* no "OV_MS_ClientQuery" / "Function" line; closed */     \
    X(kStatusUnknownFunction, 401)                                                      \
    X(kStatusMissingArgument, 402)                                                      \
    X(kStatusBadArgument, 403)   /* not a number, empty where a value is needed */      \
    X(kStatusNotFound, 404)      /* folder not shared, file not in shared content */    \
    X(kStatusNotADirectory, 405) /* ShareFolder of something that is no folder */       \
    X(kStatusThumbnailUnreadable, 406)                                                  \
    X(kStatusServerStopped, 407)  /* URLs and resources need a started server */        \
    X(kStatusTooManyHidden, 408)  /* the hidden list is full (kMaxHidden, ...Bytes) */  \
    X(kStatusTooManyFolders, 409) /* the library's lists hold 256 entries */            \
    X(kStatusNotListable, 410)    /* a folder path with ',' '|' CR or LF */             \
    X(kStatusNotAbsolute, 411)    /* the agent's own directory is no base */            \
    X(kStatusStateFull, 412)      /* the state file would pass kStateBudgetBytes */     \
    X(kStatusRequestTooLong, 413) /* request header over kMaxRequestBytes; closed */    \
    X(kStatusUnknownExtension, 414)                                                     \
    X(kStatusReplyTooLong, 415)  /* the answer would not fit the client's 8192 bytes */ \
    X(kStatusNotPermitted, 416)  /* a folder the connecting account may not read */     \
    X(kStatusStateNotSaved, 500) /* the change could not be written to disk */

#define OV_AGENT_STATUS_CONSTANT(name, number) const int name = number;
OV_AGENT_STATUSES(OV_AGENT_STATUS_CONSTANT)
#undef OV_AGENT_STATUS_CONSTANT

// A request header longer than this is refused: the library formats its
// requests into 10240 bytes, so anything longer is not from the library.
const std::size_t kMaxRequestBytes = 16384;
// The library reads a reply header into 8192 bytes, status line included.
const std::size_t kMaxReplyHeaderBytes = 8192;

struct CRequest {
    std::string function;
    std::vector<std::pair<std::string, std::string>> arguments;  // in order
    // Set by the connection that read the request: whether the account
    // behind it may read a folder (os::kPeerMayRead, os::kPeerMayNotRead,
    // os::kPeerUnknown), and why not.  Unset, nobody is known: nothing that
    // needs an account is granted.
    std::function<int(const std::string& folder, std::string* why)> caller_may_read;
    // The last value of key, or null.
    const std::string* Find(const char* key) const;
};

enum class ParseResult { kIncomplete, kComplete, kMalformed, kTooLong };

// Parses the request at the start of data.  Lines end in CR LF (a bare LF is
// taken too, for people typing at the port).  On kComplete, *consumed is the
// length through the empty line that ends the request; requests have no body.
// kMalformed and kTooLong also set *consumed to what may be dropped.
ParseResult ParseRequest(const char* data, std::size_t length, CRequest* out,
                         std::size_t* consumed);

// Decimal text to a 32-bit number; false for anything else (blanks, signs
// only, overflow).  The library writes %d, so nothing more is needed.
bool ParseNumber(const std::string& text, int* out);

class CReply {
public:
    explicit CReply(int status = kStatusOk) : m_status(status) {}
    void Add(const char* key, const std::string& value);
    void Add(const char* key, long long number);
    void SetBody(std::string body) { m_body = std::move(body); }
    int Status() const { return m_status; }
    // The reply's bytes.  CR and LF in values are dropped (a value is one
    // header line); a header over kMaxReplyHeaderBytes becomes a bare
    // kStatusReplyTooLong reply.
    std::string Serialize() const;

private:
    int m_status;
    std::vector<std::pair<std::string, std::string>> m_fields;
    std::string m_body;
};

}  // namespace agent

#endif  // TOOLS_AGENT_PROTOCOL_H
