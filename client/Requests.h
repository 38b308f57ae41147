// The 35 requests of the agent protocol, indexed as the protocol numbers them
// (common/ProtocolWords.h lists them).
#ifndef CLIENT_REQUESTS_H
#define CLIENT_REQUESTS_H

#include "common/ProtocolWords.h"

// kReqSetEventHandler, ...: the protocol's numbering, from the one list.
enum RequestId {
#define OV_REQUEST_ID(name, lines) kReq##name,
    OV_PROTOCOL_REQUESTS(OV_REQUEST_ID)
#undef OV_REQUEST_ID
        kRequestCount
};

// The complete printf format of each request: "OV_MS_ClientQuery", the
// function line, the argument lines (%d a signed decimal, %s text inserted
// byte for byte) and the empty line, every line ended by CR LF.  A request
// without arguments is its own text: `length` bytes, copied as they stand.
struct RequestFormat {
    const char* format;
    int length;
    bool plain;  // no argument: the format is the request
};
extern const RequestFormat kRequests[kRequestCount];

#endif  // CLIENT_REQUESTS_H
