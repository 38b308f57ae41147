// The small part of HTTP/1.1 the file server needs, as pure functions over
// bytes: the request head, byte ranges (RFC 9110, one range per request)
// and the percent-encoding of file paths in URLs.
#ifndef TOOLS_AGENT_HTTP_H
#define TOOLS_AGENT_HTTP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace agent {

const std::size_t kMaxHttpHeadBytes = 8192;

struct CHttpRequest {
    std::string method;
    std::string target;                                        // still percent-encoded
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    const std::string* Header(const char* lower_name) const;
};

enum class HttpParse { kIncomplete, kComplete, kMalformed, kTooLong };
HttpParse ParseHttpRequest(const char* data, std::size_t length, CHttpRequest* out);

enum class RangeResult { kWhole, kPartial, kUnsatisfiable };
// The Range header against a file of size bytes.  A missing header, another
// unit or several ranges give kWhole: a server may always send the whole
// file.  kPartial sets the inclusive bounds.
RangeResult ParseRange(const std::string* header, std::int64_t size, std::int64_t* first,
                       std::int64_t* last);

// Every byte but the unreserved ones and '/' becomes %XX.
std::string PercentEncode(const std::string& text);
// False for a broken escape or an encoded zero byte.
bool PercentDecode(const std::string& text, std::string* out);

}  // namespace agent

#endif  // TOOLS_AGENT_HTTP_H
