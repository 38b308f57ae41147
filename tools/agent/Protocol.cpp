/*
 * Turns raw request bytes into a CRequest and a CReply back into bytes, and checks at compile time
 * that the agent's statuses and the hosts' list agree. ParseRequest first has HeaderEnd look for
 * the empty line, then walks the lines in place as CSpan pieces: the query line, the Function
 * line, then arguments. Nothing is kept between calls, so a caller that gets kIncomplete passes
 * the same bytes again with more behind them. A reply collects its fields and body until Serialize
 * puts them together and checks the header's length.
 */
#include "tools/agent/Protocol.h"

#include <climits>
#include <cstring>

#include "OVRUDidado/Results.hpp"

namespace agent {

namespace {

// Every status of the agent is a row of the hosts' list, once, and the list
// holds no status of the reference agent that the agent does not have.
constexpr int HostRows(int status) {
    // Counts rather than searches, so that a status entered twice gives 2 and fails the assertion
    // just as a missing one does.
    int rows = 0;
    for (const OVRUDidado::ResultCode& row : OVRUDidado::ResultCodes())
        if (row.code == status && row.source == OVRUDidado::ResultSource::ReferenceAgent) ++rows;
    return rows;
}
#define OV_AGENT_STATUS_LISTED(name, number) \
    static_assert(HostRows(name) == 1, #name " needs one row in OVRUDidado/Results.hpp");
OV_AGENT_STATUSES(OV_AGENT_STATUS_LISTED)
#undef OV_AGENT_STATUS_LISTED

constexpr int AgentRowsInHostList() {
    int count = 0;
    for (const OVRUDidado::ResultCode& row : OVRUDidado::ResultCodes())
        if (row.source == OVRUDidado::ResultSource::ReferenceAgent) ++count;
    return count;
}
// Each status expands to +1, so three rows would make the sum 0 +1 +1 +1. With every status
// already known to have one row, equal totals leave no room for an extra row in the hosts' list.
#define OV_AGENT_STATUS_ONE(name, number) +1
static_assert(AgentRowsInHostList() == 0 OV_AGENT_STATUSES(OV_AGENT_STATUS_ONE),
              "OVRUDidado/Results.hpp lists an agent status that OV_AGENT_STATUSES lacks");
#undef OV_AGENT_STATUS_ONE

const char kQueryLine[] = "OV_MS_ClientQuery";
const char kFunctionKey[] = "Function";

// Finds the end of the header: the first empty line.  Returns the offset
// just past it, or 0 when it has not arrived.
std::size_t HeaderEnd(const char* data, std::size_t length) {
    // An empty line counts only after another line's LF. In "a\n\r\nb" the LF at 1 is followed by
    // CR LF, so the result is 4, the offset of "b". If the bytes stop after that CR, the result is
    // 0 until the LF arrives.
    for (std::size_t i = 0; i < length; ++i) {
        if (data[i] != '\n') continue;
        std::size_t next = i + 1;
        if (next < length && data[next] == '\n') return next + 1;
        if (next + 1 < length && data[next] == '\r' && data[next + 1] == '\n') return next + 2;
    }
    return 0;
}

// A piece of the request's bytes, looked at in place: a request is parsed
// without a copy of each line.
struct CSpan {
    // Not owned: a span is good only as long as the buffer it points into.
    const char* data;
    std::size_t size;
    bool Is(const char* text) const {
        return std::strlen(text) == size && std::memcmp(data, text, size) == 0;
    }
    std::string Text() const { return std::string(data, size); }
};

// Without the blanks and tabs at either end, and CRs at the end.
CSpan Trim(CSpan text) {
    // Text of blanks alone ends with first equal to last, an empty span. A CR at the front stays.
    std::size_t first = 0;
    std::size_t last = text.size;
    while (first < last && (text.data[first] == ' ' || text.data[first] == '\t')) ++first;
    while (last > first && (text.data[last - 1] == ' ' || text.data[last - 1] == '\t' ||
                            text.data[last - 1] == '\r'))
        --last;
    return CSpan{text.data + first, last - first};
}

}  // namespace

const std::string* CRequest::Find(const char* key) const {
    // Runs through to the end instead of stopping at the first match, so a repeated key yields its
    // last value. The pointer leads into arguments and is good until that vector changes.
    const std::string* found = nullptr;
    for (const auto& argument : arguments)
        if (argument.first == key) found = &argument.second;
    return found;
}

ParseResult ParseRequest(const char* data, std::size_t length, CRequest* out,
                         std::size_t* consumed) {
    *consumed = 0;
    const std::size_t end = HeaderEnd(data, length);
    if (end == 0) {
        // Without an end in sight the whole buffer is given up; an overlong header whose end is
        // known gives up just its own bytes, so what follows it stays.
        if (length > kMaxRequestBytes) {
            *consumed = length;
            return ParseResult::kTooLong;
        }
        return ParseResult::kIncomplete;
    }
    *consumed = end;
    if (end > kMaxRequestBytes) return ParseResult::kTooLong;

    // Filled aside and moved out at the end, so a refused request leaves *out untouched. The move
    // replaces all of *out, caller_may_read included, so that one has to be set after parsing.
    CRequest request;
    std::size_t position = 0;
    int line_number = 0;
    while (position < end) {
        // Never null: the byte at end - 1 is an LF, and position is still before end.
        const char* newline =
            static_cast<const char*>(std::memchr(data + position, '\n', end - position));
        const std::size_t line_end = static_cast<std::size_t>(newline - data);
        CSpan line{data + position, line_end - position};
        position = line_end + 1;
        if (line.size != 0 && line.data[line.size - 1] == '\r') --line.size;
        if (line.size == 0) break;
        // A NUL would cut the text short wherever it is later used as a C string.
        if (std::memchr(line.data, '\0', line.size) != nullptr) return ParseResult::kMalformed;
        if (line_number++ == 0) {
            if (!Trim(line).Is(kQueryLine)) return ParseResult::kMalformed;
            continue;
        }
        const char* colon = static_cast<const char*>(std::memchr(line.data, ':', line.size));
        if (colon == nullptr) return ParseResult::kMalformed;
        const CSpan key = Trim(CSpan{line.data, static_cast<std::size_t>(colon - line.data)});
        // For "Path: /a" the line has 8 bytes and the colon is at 4, which leaves 3 bytes, " /a",
        // and 2 once the blank is gone.
        CSpan value{colon + 1, line.size - static_cast<std::size_t>(colon + 1 - line.data)};
        // "Key: value": one blank after the colon belongs to the format; a
        // value keeps any further blanks, as a path may begin with one.
        if (value.size != 0 && value.data[0] == ' ') {
            ++value.data;
            --value.size;
        }
        // The count was raised on the way past the first line's test, so it is 2 on the second
        // line.
        if (line_number == 2) {
            const CSpan function = Trim(value);
            if (!key.Is(kFunctionKey) || function.size == 0) return ParseResult::kMalformed;
            request.function = function.Text();
            continue;
        }
        request.arguments.emplace_back(key.Text(), value.Text());
    }
    // Reached with no function when the header ends right after the query line or starts with an
    // empty line.
    if (request.function.empty()) return ParseResult::kMalformed;
    *out = std::move(request);
    return ParseResult::kComplete;
}

bool ParseNumber(const std::string& text, int* out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
        // Checked at each digit, so value cannot overflow however long the text is. The 1 above
        // INT_MAX lets 2147483648 through for "-2147483648"; without the minus, the range test
        // below refuses it.
        if (value > static_cast<long long>(INT_MAX) + 1) return false;
    }
    value = negative ? -value : value;
    if (value > INT_MAX || value < INT_MIN) return false;
    *out = static_cast<int>(value);
    return true;
}

void CReply::Add(const char* key, const std::string& value) {
    std::string clean;
    clean.reserve(value.size());
    // Only the value is filtered; the key goes out as given and must hold no line break.
    for (char c : value)
        if (c != '\r' && c != '\n') clean += c;
    m_fields.emplace_back(key, std::move(clean));
}

void CReply::Add(const char* key, long long number) { Add(key, std::to_string(number)); }

std::string CReply::Serialize() const {
    // An estimate to save reallocations: 16 for the status and line ends, 4 per field for ": " and
    // CR LF.
    std::size_t size = 16 + m_body.size();
    for (const auto& field : m_fields) size += field.first.size() + field.second.size() + 4;
    std::string text;
    text.reserve(size + 40);  // and a Content-Length line
    text += std::to_string(m_status);
    text += "\r\n";
    for (const auto& field : m_fields) {
        text += field.first;
        text += ": ";
        text += field.second;
        text += "\r\n";
    }
    if (!m_body.empty()) {
        text += "Content-Length: ";
        text += std::to_string(m_body.size());
        text += "\r\n";
    }
    text += "\r\n";
    // Tested before the body is added, so the limit covers the header alone. Fields and body are
    // both dropped here, while Status() still returns the status first given.
    if (text.size() > kMaxReplyHeaderBytes) return std::to_string(kStatusReplyTooLong) + "\r\n\r\n";
    text += m_body;
    return text;
}

}  // namespace agent
