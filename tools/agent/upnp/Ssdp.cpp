/*
 * Reads SSDP datagrams, picks the answers a search deserves and builds the outgoing texts. A
 * datagram goes through ParseSsdp into a message with upper-case header names, and SearchAnswers
 * compares that message with the list from NotifyTargets, the same list that announcements use.
 * Each chosen target is then formatted by one of the text builders. Nothing is kept between calls,
 * and refused input shows up as false or as an empty list.
 */
#include "tools/agent/upnp/Ssdp.h"

#include <cstdio>
#include <cstring>

namespace agent {
namespace upnp {

namespace {

std::string Trim(const std::string& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
    return text.substr(first, last - first);
}

// Folds ASCII letters alone, independent of the locale, which is enough as header names are
// limited to ASCII.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Spaces are not in the set, so a name with a blank before its colon is refused, as is a folded
// line that starts with one.
bool HeaderNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// "urn:domain:kind:name:version" split into the part before the version and
// the version, for a target that asks for an earlier version than ours.
bool SplitVersion(const std::string& type, std::string* stem, int* version) {
    // compare looks at the first four characters at most, so a shorter text simply fails to match.
    if (type.compare(0, 4, "urn:") != 0) return false;
    const std::size_t colon = type.rfind(':');
    // Allows one to three digits after the last colon, which keeps the value at 999 or less and
    // the sum below free of overflow.
    if (colon == std::string::npos || colon + 1 >= type.size() || type.size() - colon > 4)
        return false;
    int value = 0;
    for (std::size_t i = colon + 1; i < type.size(); ++i) {
        if (type[i] < '0' || type[i] > '9') return false;
        value = value * 10 + (type[i] - '0');
    }
    *stem = type.substr(0, colon);
    *version = value;
    // Version 0 is refused, though stem and version have been written by then; callers must go by
    // the result.
    return value >= 1;
}

// Equal texts match whatever their form, which covers the UDN and upnp:rootdevice. Otherwise both
// must be versioned urns with the same stem: a device of version 2 answers a search for 1, but one
// of version 1 stays silent when asked for 2.
bool TypeAnswers(const std::string& ours, const std::string& asked) {
    if (ours == asked) return true;
    std::string our_stem, asked_stem;
    int our_version = 0, asked_version = 0;
    return SplitVersion(ours, &our_stem, &our_version) &&
           SplitVersion(asked, &asked_stem, &asked_version) && our_stem == asked_stem &&
           asked_version <= our_version;
}

}  // namespace

const std::string* CSsdpMessage::Header(const char* upper_name) const {
    for (const auto& header : headers)
        if (header.first == upper_name) return &header.second;
    return nullptr;
}

// Fills *out only on success. Bytes after the blank line are ignored, apart from the NUL check,
// which covers the whole datagram.
bool ParseSsdp(const char* data, std::size_t length, CSsdpMessage* out) {
    if (data == nullptr || length > kMaxSsdpBytes) return false;
    const std::string text(data, length);
    if (text.find('\0') != std::string::npos) return false;
    std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    // In the head, CR and LF come only as a pair: a lone one would hide a
    // line inside a value.
    for (std::size_t i = 0; i < end + 4; ++i)
        if ((text[i] == '\r' && text[i + 1] != '\n') ||
            (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')))
            return false;
    CSsdpMessage message;
    std::size_t at = text.find("\r\n");
    const std::string request = text.substr(0, at);
    const std::size_t space = request.find(' ');
    if (space == std::string::npos || space == 0) return false;
    message.method = request.substr(0, space);
    const std::string rest = request.substr(space + 1);
    if (rest != "* HTTP/1.1" && rest != "* HTTP/1.0") return false;
    at += 2;
    // end marks the CR that closes the last line of the head, so at reaches end + 2 once every
    // header is read. With no headers it starts there and the loop does not run.
    while (at < end + 2) {
        const std::size_t line_end = text.find("\r\n", at);
        const std::string line = text.substr(at, line_end - at);
        at = line_end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        const std::string name = line.substr(0, colon);
        for (char c : name)
            if (!HeaderNameByte(c)) return false;
        const std::string upper = Upper(name);
        // Checked after folding, so "St" and "ST" count as the same header and the second one
        // refuses the message.
        if (message.Header(upper.c_str()) != nullptr) return false;
        message.headers.emplace_back(upper, Trim(line.substr(colon + 1)));
    }
    *out = std::move(message);
    return true;
}

std::vector<CSsdpTarget> NotifyTargets(const CSsdpIdentity& identity) {
    std::vector<CSsdpTarget> targets;
    targets.push_back({"upnp:rootdevice", identity.udn + "::upnp:rootdevice"});
    targets.push_back({identity.udn, identity.udn});
    targets.push_back({identity.device_type, identity.udn + "::" + identity.device_type});
    for (const std::string& type : identity.service_types)
        targets.push_back({type, identity.udn + "::" + type});
    return targets;
}

// An empty list means no answer. *delay_seconds is set only once MAN, MX and ST have passed, so
// callers should look at the list first.
std::vector<CSsdpTarget> SearchAnswers(const CSsdpMessage& search, const CSsdpIdentity& identity,
                                       int* delay_seconds) {
    std::vector<CSsdpTarget> answers;
    if (search.method != "M-SEARCH") return answers;
    const std::string* man = search.Header("MAN");
    const std::string* mx = search.Header("MX");
    const std::string* st = search.Header("ST");
    if (man == nullptr || (*man != "\"ssdp:discover\"" && *man != "ssdp:discover")) return answers;
    // Nine digits at most keep the number below within an int.
    if (st == nullptr || mx == nullptr || mx->empty() || mx->size() > 9) return answers;
    int delay = 0;
    for (char c : *mx) {
        if (c < '0' || c > '9') return answers;
        delay = delay * 10 + (c - '0');
    }
    *delay_seconds = delay > kMaxSearchDelay ? kMaxSearchDelay : delay;
    const std::vector<CSsdpTarget> all = NotifyTargets(identity);
    if (*st == "ssdp:all") return all;
    // No early exit: service types that repeat in the identity would each give an answer.
    for (const CSsdpTarget& target : all) {
        if (target.type == *st) {
            answers.push_back(target);
        } else if (TypeAnswers(target.type, *st)) {
            // An earlier version asked: the answer names the version asked for.
            answers.push_back({*st, identity.udn + "::" + *st});
        }
    }
    return answers;
}

std::string NotifyAlive(const CSsdpTarget& target, const std::string& location,
                        const std::string& server, int max_age) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=" +
           std::to_string(max_age) + "\r\nLOCATION: " + location + "\r\nNT: " + target.type +
           "\r\nNTS: ssdp:alive\r\nSERVER: " + server + "\r\nUSN: " + target.usn + "\r\n\r\n";
}

// Carries the same NT and USN as the alive message, which is how a listener knows what to drop;
// location and lifetime have no use here.
std::string NotifyByebye(const CSsdpTarget& target) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: " + target.type +
           "\r\nNTS: ssdp:byebye\r\nUSN: " + target.usn + "\r\n\r\n";
}

std::string IpText(std::uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
           std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

// Works by arithmetic alone, without the C library's time functions, so neither locale nor time
// zone can alter the text. The weekday table starts at Thu because day 0, 1 January 1970, was a
// Thursday.
std::string HttpDate(long long unix_seconds) {
    static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Times before 1970 become the epoch; a negative remainder would index the tables out of
    // range.
    if (unix_seconds < 0) unix_seconds = 0;
    const long long days = unix_seconds / 86400, rest = unix_seconds % 86400;
    // Civil date from the day number (days since 1970-01-01).
    const long long z = days + 719468, era = z / 146097, doe = z - era * 146097;
    // Years are counted from March, which puts the leap day last. Day 0 has z = 719468, era 4 and
    // doe 135080, which gives yoe 369.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March = 0. Day 0 has doy 306, so mp is 10 and day 1; that is January,
    // and the year becomes 369 + 1600 + 1 = 1970.
    const long long mp = (5 * doy + 2) / 153, day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9, year = yoe + era * 400 + (month <= 2);
    char text[96];
    std::snprintf(text, sizeof text, "%s, %02lld %s %04lld %02lld:%02lld:%02lld GMT",
                  kDays[days % 7], day, kMonths[month - 1], year, rest / 3600, rest / 60 % 60,
                  rest % 60);
    return text;
}

std::string SearchResponse(const CSsdpTarget& target, const std::string& location,
                           const std::string& server, const std::string& date, int max_age) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=" + std::to_string(max_age) +
           "\r\nDATE: " + date + "\r\nEXT:\r\nLOCATION: " + location + "\r\nSERVER: " + server +
           "\r\nST: " + target.type + "\r\nUSN: " + target.usn + "\r\n\r\n";
}

}  // namespace upnp
}  // namespace agent
