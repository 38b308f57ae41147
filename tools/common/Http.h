// The part of HTTP/1.1 the tools' server speaks, as pure functions over
// bytes: the request head, byte ranges (RFC 9110, one range per request),
// the percent-encoding of paths in URLs, query texts and the reason phrases.
#ifndef TOOLS_COMMON_HTTP_H
#define TOOLS_COMMON_HTTP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tools {

const std::size_t kMaxHttpHeadBytes = 8192;

typedef std::vector<std::pair<std::string, std::string>> HeaderList;
// The first header of that name (names in lower case); null when none.
const std::string* FindHeader(const HeaderList& headers, const char* lower_name);

struct CHttpHead {
    std::string method;
    std::string target;      // still percent-encoded
    HeaderList headers;      // names in lower case, values trimmed
    std::size_t length = 0;  // bytes of the head, its blank line included
};

enum class HttpParse { kIncomplete, kComplete, kMalformed, kTooLong };
HttpParse ParseHttpRequest(const char* data, std::size_t length, CHttpHead* out);

enum class RangeResult { kWhole, kPartial, kUnsatisfiable };
// The Range header against a file of size bytes.  A missing header, another
// unit or several ranges give kWhole: a server may always send the whole
// file.  kPartial sets the inclusive bounds.
RangeResult ParseRange(const std::string* header, std::int64_t size, std::int64_t* first,
                       std::int64_t* last);

// Every byte but the unreserved ones and '/' becomes %XX.
std::string PercentEncode(const std::string& text);
void AppendPercentEncoded(const std::string& text, std::string* out);  // the same, appended
// False for a broken escape or an encoded zero byte.
bool PercentDecode(const std::string& text, std::string* out);
// Splits "a=1&b=x%20y" into decoded pairs ('+' is a blank); false for a
// broken escape.
bool ParseQuery(const std::string& text, std::vector<std::pair<std::string, std::string>>* out);

// "Not Found" for 404; "Error" for a status the server never sends.
const char* StatusReason(int status);

}  // namespace tools

#endif  // TOOLS_COMMON_HTTP_H
