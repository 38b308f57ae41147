/*
 * Reads request heads, Range headers and query texts, and codes and decodes percent escapes,
 * without sockets or shared state. A request head is parsed with its target left as it came; the
 * caller cuts the target at '?' and gives the parts to PercentDecode and ParseQuery. The parsers
 * build their result in a local and hand it over at the end, so a failed call leaves the caller's
 * output as it was. Range numbers go through ParseSize, whose limit of 18 digits keeps the
 * arithmetic within 64 bits.
 */
#include "tools/common/Http.h"

#include <cctype>
#include <cstring>

namespace tools {

namespace {

std::string Lower(std::string text) {
    // The cast matters where char is signed: std::tolower is undefined for a negative value other
    // than EOF, and a header can hold bytes above 127.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
    return text.substr(first, last - first);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digits only, no sign, no overflow past 2^62.
bool ParseSize(const std::string& text, std::int64_t* out) {
    if (text.empty() || text.size() > 18) return false;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    *out = value;
    return true;
}

}  // namespace

const std::string* FindHeader(const HeaderList& headers, const char* lower_name) {
    for (const auto& header : headers)
        if (header.first == lower_name) return &header.second;
    return nullptr;
}

// Looks for the blank line first and parses only when it is there, so it can be called again from
// the start of the same buffer as more bytes arrive. *out is written for kComplete alone.
HttpParse ParseHttpRequest(const char* data, std::size_t length, CHttpHead* out) {
    const char* end = nullptr;
    for (std::size_t i = 0; i + 3 < length; ++i)
        if (std::memcmp(data + i, "\r\n\r\n", 4) == 0) {
            end = data + i + 2;  // through the last header line's CR LF
            break;
        }
    // No blank line yet: more bytes may bring it, unless the buffer is already over the limit. The
    // check after this one catches a head that did end but is too long.
    if (end == nullptr)
        return length > kMaxHttpHeadBytes ? HttpParse::kTooLong : HttpParse::kIncomplete;
    if (static_cast<std::size_t>(end - data) > kMaxHttpHeadBytes) return HttpParse::kTooLong;

    CHttpHead request;
    // The 2 is the blank line's own CR LF, which end leaves out. For "GET / HTTP/1.1" and a blank
    // line the match is at 14, end is at 16 and the length is 18, where the body starts.
    request.length = static_cast<std::size_t>(end - data) + 2;
    const char* line = data;
    bool first = true;
    while (line < end) {
        const char* cr =
            static_cast<const char*>(std::memchr(line, '\r', static_cast<std::size_t>(end - line)));
        const std::string text(line, static_cast<std::size_t>(cr - line));
        line = cr + 2;
        if (first) {
            first = false;
            const std::size_t space1 = text.find(' ');
            // The target lies between the first two blanks: in "GET /a HTTP/1.1" they are at 3 and
            // 6, so it is the 2 characters from 4, "/a".
            const std::size_t space2 =
                space1 == std::string::npos ? space1 : text.find(' ', space1 + 1);
            if (space2 == std::string::npos || text.compare(space2 + 1, 5, "HTTP/") != 0)
                return HttpParse::kMalformed;
            request.method = text.substr(0, space1);
            request.target = text.substr(space1 + 1, space2 - space1 - 1);
            if (request.method.empty() || request.target.empty() || request.target[0] != '/')
                return HttpParse::kMalformed;
            continue;
        }
        // The first colon divides, so "Host: a:80" keeps "a:80" as its value. A line without a
        // name before the colon fails the whole request.
        const std::size_t colon = text.find(':');
        if (colon == std::string::npos || colon == 0) return HttpParse::kMalformed;
        request.headers.emplace_back(Lower(text.substr(0, colon)), Trim(text.substr(colon + 1)));
    }
    if (first) return HttpParse::kMalformed;
    *out = std::move(request);
    return HttpParse::kComplete;
}

// Syntax it cannot use gives kWhole, and a well-formed range that lies outside the file gives
// kUnsatisfiable. *first and *last are set for kPartial alone, so a caller can preset them to the
// whole file.
RangeResult ParseRange(const std::string* header, std::int64_t size, std::int64_t* first,
                       std::int64_t* last) {
    if (header == nullptr) return RangeResult::kWhole;
    const std::string value = Trim(*header);
    if (value.compare(0, 6, "bytes=") != 0 || value.find(',') != std::string::npos)
        return RangeResult::kWhole;
    const std::string spec = Trim(value.substr(6));
    const std::size_t dash = spec.find('-');
    if (dash == std::string::npos) return RangeResult::kWhole;
    const std::string from = Trim(spec.substr(0, dash));
    const std::string to = Trim(spec.substr(dash + 1));
    std::int64_t a = 0, b = 0;
    if (from.empty()) {
        // "-n": the last n bytes.
        if (!ParseSize(to, &b)) return RangeResult::kWhole;
        // The last 0 bytes, or the end of an empty file, name no byte at all. Past this check,
        // "bytes=-300" of 1000 bytes gives 700 to 999, and a count above the size starts at 0.
        if (b == 0 || size == 0) return RangeResult::kUnsatisfiable;
        *first = b >= size ? 0 : size - b;
        *last = size - 1;
        return RangeResult::kPartial;
    }
    if (!ParseSize(from, &a)) return RangeResult::kWhole;
    if (to.empty()) {
        b = size - 1;
    } else if (!ParseSize(to, &b) || b < a) {
        return RangeResult::kWhole;  // an invalid range is ignored
    }
    // This also covers an empty file, where a start of 0 is already too far. An end past the file
    // is cut: "bytes=900-5000" of 1000 bytes gives 900 to 999.
    if (a >= size) return RangeResult::kUnsatisfiable;
    *first = a;
    *last = b >= size ? size - 1 : b;
    return RangeResult::kPartial;
}

void AppendPercentEncoded(const std::string& text, std::string* out) {
    static const char kHex[] = "0123456789ABCDEF";
    // Unsigned, so that c >> 4 is an index from 0 to 15 for bytes above 127 too: 0xE9 becomes
    // "%E9".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out->push_back(static_cast<char>(c));
        } else {
            out->push_back('%');
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 15]);
        }
    }
}

std::string PercentEncode(const std::string& text) {
    std::string out;
    AppendPercentEncoded(text, &out);
    return out;
}

bool PercentDecode(const std::string& text, std::string* out) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        // An encoded zero byte would end the text early wherever it is later used as a C string.
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    *out = std::move(decoded);
    return true;
}

bool ParseQuery(const std::string& text, std::vector<std::pair<std::string, std::string>>* out) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // With <=, a text ending in '&' gets one more round with an empty part, which is skipped;
    // start then passes the size and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (!part.empty()) {
            // This has to come before the decoding: afterwards a '+' written as %2B would turn
            // into a blank as well.
            for (char& c : part)
                if (c == '+') c = ' ';
            const std::size_t equals = part.find('=');
            std::string name, value;
            // Without a '=' equals is npos, so the whole part is the name and the value stays
            // empty.
            if (!PercentDecode(part.substr(0, equals), &name)) return false;
            if (equals != std::string::npos && !PercentDecode(part.substr(equals + 1), &value))
                return false;
            pairs.emplace_back(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    *out = std::move(pairs);
    return true;
}

const char* StatusReason(int status) {
    struct CReason {
        int status;
        const char* reason;
    };
    static const CReason kReasons[] = {
        {200, "OK"},
        {204, "No Content"},
        {206, "Partial Content"},
        {400, "Bad Request"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
    };
    for (const CReason& row : kReasons)
        if (row.status == status) return row.reason;
    return "Error";
}

}  // namespace tools
