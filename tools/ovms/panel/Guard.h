// Who may talk to the panel.  The panel listens on the loopback address,
// but any web page the user opens can make the browser send requests there,
// and a site whose name is made to resolve to 127.0.0.1 (DNS rebinding) can
// even read the answers.  So every request must name this panel in Host
// (what a rebinding site cannot fake), must not come from another origin
// (Origin and Sec-Fetch-Site, which pages cannot set), and must carry the
// secret token of this run, which only the URL printed at start-up holds.
#ifndef TOOLS_OVMS_PANEL_GUARD_H
#define TOOLS_OVMS_PANEL_GUARD_H

#include <cstdint>
#include <string>

#include "tools/common/HttpServer.h"

namespace panel {

using tools::CHttpRequest;
using tools::CHttpResponse;
using tools::IStream;

// 32 hexadecimal digits from the system's random source; "" when it fails.
std::string NewToken();

// Compares without an early exit, so the time taken tells nothing of
// where a guess goes wrong.
bool SameSecret(const std::string& a, const std::string& b);

struct CVerdict {
    bool allowed = false;
    const char* reason = "";  // why not, for the refusal's text
};

// The token is taken from the "token" query parameter or the X-Panel-Token
// header.  Requests that change something (any method but GET and HEAD)
// must carry it in the header, which a form or a cross-origin page cannot
// add without the panel's consent.
CVerdict CheckRequest(const CHttpRequest& request, std::uint16_t port, const std::string& token);

// A request for the panel's address without any token, that passes every
// other check: a browser that `ovms panel --open` started.  The token is
// never put on a program's command line, where other users of the machine
// read it; such a request gets a page that asks for it instead.
bool AsksForTheToken(const CHttpRequest& request, std::uint16_t port);

}  // namespace panel

#endif  // TOOLS_OVMS_PANEL_GUARD_H
