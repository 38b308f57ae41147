/*
 * Expands the protocol's request list into a constant table indexed by RequestId, pairing each
 * text with its length and a no-argument mark.
 */
#include "client/Requests.h"

namespace {

// Even an escaped "%%" counts, since only printf turns it into one '%'.
constexpr bool TakesArguments(const char* format) {
    for (; *format; ++format)
        if (*format == '%') return true;
    return false;
}

}  // namespace

// `lines` must be string literals, each line with its own CR LF; the last CR LF is the empty line.
#define OV_REQUEST_TEXT(function, lines) \
    "OV_MS_ClientQuery\r\nFunction: " function "\r\n" lines "\r\n"
// The terminator is not counted: a 9-letter function without lines gives 17 + 2 + 10 + 9 + 2 + 2 =
// 42.
#define OV_REQUEST(function, lines)                                                     \
    {                                                                                   \
        OV_REQUEST_TEXT(function, lines), sizeof(OV_REQUEST_TEXT(function, lines)) - 1, \
            !TakesArguments(OV_REQUEST_TEXT(function, lines))                           \
    }

// One row per entry of the list, in its order: the enum and the table
// cannot part.
#define OV_REQUEST_ROW(name, lines) OV_REQUEST(#name, lines),
const RequestFormat kRequests[] = {OV_PROTOCOL_REQUESTS(OV_REQUEST_ROW)};
#undef OV_REQUEST_ROW
static_assert(sizeof(kRequests) / sizeof(kRequests[0]) == kRequestCount, "a row for every request");
static_assert(kReqSetEventHandler == 0 && kReqExtension == kRequestCount - 1,
              "the protocol numbers the requests from SetEventHandler to Extension");
