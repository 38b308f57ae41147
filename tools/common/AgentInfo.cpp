/*
 * Builds and reads the UPnP part of the agent's info text and reads its file count answer, turning
 * text of another shape into false or -1.
 */
#include "tools/common/AgentInfo.h"

#include <cerrno>
#include <cstdlib>

namespace tools {

namespace {
const char kUpnpField[] = "; upnp ";
const char kNone[] = "none";
}  // namespace

std::string UpnpInfoField(const std::vector<std::string>& interfaces) {
    std::string field = "upnp ";
    if (interfaces.empty()) return field + kNone;
    for (std::size_t i = 0; i < interfaces.size(); ++i) field += (i > 0 ? "," : "") + interfaces[i];
    return field;
}

bool UpnpInterfacesOfInfo(const std::string& info, std::vector<std::string>* interfaces) {
    interfaces->clear();
    // The last occurrence is taken, since the part runs to the end of the answer.
    const std::size_t at = info.rfind(kUpnpField);
    if (at == std::string::npos) return false;
    const std::string list = info.substr(at + sizeof kUpnpField - 1);
    if (list.empty()) return false;
    if (list == kNone) return true;
    // Empty entries are skipped: "eth0,,lo" gives two names, while "," gives none and so returns
    // false.
    for (std::size_t from = 0; from <= list.size();) {
        std::size_t comma = list.find(',', from);
        if (comma == std::string::npos) comma = list.size();
        if (comma > from) interfaces->push_back(list.substr(from, comma - from));
        from = comma + 1;
    }
    return !interfaces->empty();
}

long long FileCountOfAnswer(const char* answer) {
    if (answer == nullptr || *answer < '0' || *answer > '9') return -1;  // no sign, no space
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(answer, &end, 10);
    // errno catches a number too large for long long, *end anything after the digits.
    return errno == 0 && *end == '\0' ? value : -1;
}

}  // namespace tools
