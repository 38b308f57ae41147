/*
 * Turns typed paths into absolute ones and checks an address by its text alone, with no name
 * lookup. CheckAddress cuts at the first colon, walks the host part by part, then reads the port,
 * using Decimal for both.
 */
#include "tools/ovms/Arguments.h"

#include "os/tools.h"

namespace ovms {

const char kAddressForms[] =
    "--address takes an IPv4 address a.b.c.d, optionally with :PORT (1-65535): "
    "127.0.0.1 or 127.0.0.1:41335";

namespace {

// A decimal number of at most `digits` digits, no sign, no blanks.
bool Decimal(const std::string& text, std::size_t digits, long* value) {
    // The length cap comes before the arithmetic, so the value cannot overflow: five digits reach
    // at most 99999.
    if (text.empty() || text.size() > digits) return false;
    *value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        *value = *value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
    std::string absolute;
    return os::AbsolutePathUtf8(path.c_str(), &absolute) ? absolute : path;
}

std::string ExclusionPath(const std::string& path) {
    return os::IsAbsolutePathUtf8(path.c_str()) ? AbsolutePath(path) : path;
}

bool CheckAddress(const std::string& text, std::string* error) {
    const std::size_t colon = text.find(':');
    const std::string host = text.substr(0, colon);
    int parts = 0;
    std::size_t at = 0;
    bool good = !host.empty();
    while (good && at <= host.size()) {
        std::size_t dot = host.find('.', at);
        if (dot == std::string::npos) dot = host.size();
        long value = 0;
        good = Decimal(host.substr(at, dot - at), 3, &value) && value <= 255 && ++parts <= 4;
        at = dot + 1;
    }
    if (!good || parts != 4) {
        *error = host.empty() ? "--address \"" + text + "\": no host before the port"
                              : "--address \"" + text + "\": \"" + host +
                                    "\" is not an IPv4 address of four numbers (names such as "
                                    "localhost are not looked up; use 127.0.0.1)";
        return false;
    }
    // Without a colon, substr above took the whole text as host, and the port stays optional.
    if (colon == std::string::npos) return true;
    long port = 0;
    if (!Decimal(text.substr(colon + 1), 5, &port) || port < 1 || port > 65535) {
        *error = "--address \"" + text + "\": the port \"" + text.substr(colon + 1) +
                 "\" is not a number from 1 to 65535";
        return false;
    }
    return true;
}

}  // namespace ovms
