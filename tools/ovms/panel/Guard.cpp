/*
 * Decides whether a request is let through. CheckRequest tests Host, Origin, Sec-Fetch-Site and
 * the token in turn and reports the first test that fails; NewToken makes the token and SameSecret
 * compares it. AsksForTheToken runs the same tests and reads the reason, so it depends on the
 * token being tested last.
 */
#include "tools/ovms/panel/Guard.h"

#include <cctype>

#include "os/tools.h"

namespace panel {

namespace {

std::string Lower(std::string text) {
    // The cast is needed because tolower is undefined for negative char values, which bytes above
    // 127 can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

CVerdict Refuse(const char* reason) {
    CVerdict verdict;
    verdict.reason = reason;
    return verdict;
}

}  // namespace

std::string NewToken() {
    unsigned char bytes[16];
    // SameSecret refuses an empty secret, so after a failed random source no request passes the
    // token test.
    if (!os::RandomBytes(bytes, sizeof bytes)) return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        // High half first: the byte 0xAF adds "af", and 16 bytes make 32 digits.
        token += kHex[byte >> 4];
        token += kHex[byte & 15];
    }
    return token;
}

bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return difference == 0;
}

CVerdict CheckRequest(const CHttpRequest& request, std::uint16_t port, const std::string& token) {
    const std::string suffix = ":" + std::to_string(port);
    const std::string* host = request.Header("host");
    if (host == nullptr) return Refuse("the request names no host");
    const std::string named = Lower(*host);
    if (named != "127.0.0.1" + suffix && named != "localhost" + suffix)
        return Refuse("the Host header names another server");

    const std::string* origin = request.Header("origin");
    // A missing Origin is no refusal, since browsers leave it out of ordinary page loads.
    if (origin != nullptr) {
        const std::string from = Lower(*origin);
        if (from != "http://127.0.0.1" + suffix && from != "http://localhost" + suffix)
            return Refuse("the request comes from another web page");
    }
    // Sent by browsers on every request: a request that another site or
    // even another port of this machine made is refused, whatever it holds.
    const std::string* site = request.Header("sec-fetch-site");
    // "none" is what browsers send for a load the user began, such as a typed address.
    if (site != nullptr && *site != "same-origin" && *site != "none")
        return Refuse("the request comes from another web page");

    const bool reads = request.method == "GET" || request.method == "HEAD";
    const std::string* header_token = request.Header("x-panel-token");
    const std::string* query_token = request.Query("token");
    // The header wins when both are given: a right query parameter does not make up for a wrong
    // header.
    const std::string* given = header_token != nullptr ? header_token : query_token;
    if (!reads && header_token == nullptr)
        return Refuse("a change needs the token in the X-Panel-Token header");
    if (given == nullptr || !SameSecret(*given, token))
        return Refuse("the request lacks this panel's token");
    CVerdict verdict;
    verdict.allowed = true;
    return verdict;
}

bool AsksForTheToken(const CHttpRequest& request, std::uint16_t port) {
    if ((request.method != "GET" && request.method != "HEAD") || request.path != "/" ||
        request.Query("token") != nullptr || request.Header("x-panel-token") != nullptr)
        return false;
    // Every check but the token's, with a token that the request does not
    // have: the refusal names the token, and nothing else, when all else holds.
    const std::string probe(32, '0');
    const CVerdict verdict = CheckRequest(request, port, probe);
    // Compared by its text, so these words and those in CheckRequest must change together.
    return std::string(verdict.reason) == "the request lacks this panel's token";
}

}  // namespace panel
