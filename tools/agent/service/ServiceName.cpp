/*
 * Checks a service name step by step and returns the first fault as a sentence, or an empty string
 * when there is none. The cheap tests of the name itself come first; the last one asks the system
 * for the common documents folder, since the room left for the name depends on it.
 */
#include "tools/agent/service/ServiceName.h"

#include <cstdio>

#include "os/os.h"
#include "supervision/CommonSettings.h"
#include "supervision/DataPaths.h"

namespace agent {

namespace {

// The fixed parts of the data directory around the name: the 23 characters
// of "Ostravine" and "HearthSuite" with their separators, the separator and
// the ten digits of the widest hash, and the closing separator.
const std::size_t kDirectoryAroundName = 23 + 1 + 10 + 1;

}  // namespace

std::string ServiceNameFault(const std::string& name, const std::string& common_settings) {
    const std::string where = " (\"ServiceName\" of " + common_settings + " or --name)";
    if (name.empty()) return "the service name is empty" + where;
    if (name.size() > kMaxServiceNameLength)
        return "the service name has " + std::to_string(name.size()) +
               " characters; the Service Control Manager takes at most " +
               std::to_string(kMaxServiceNameLength) + where;
    // Read as unsigned char, so that bytes from 0x80 up, as in UTF-8 text, are not negative and
    // taken for control characters. A tab is refused and shown as 0x09.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\')
            return std::string("the service name holds '") + static_cast<char>(c) +
                   "', which the Service Control Manager refuses" + where;
        if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", c);
            return std::string("the service name holds the control character ") + code + where;
        }
    }
    char documents[kSpecialFolderSize];
    GetSpecialFolder(os::kCsidlCommonDocuments, documents);
    // With a documents path of 25 characters, 25 + 35 leaves 199 of the 259 for the name: a name
    // of 200 is refused here although the manager would take it.
    const std::size_t length = std::string(documents).size() + kDirectoryAroundName + name.size();
    if (length > static_cast<std::size_t>(kDataDirectorySize - 1))
        return "with this service name the data directory below " + std::string(documents) +
               " would have " + std::to_string(length) + " characters, more than the " +
               std::to_string(kDataDirectorySize - 1) + " it may have" + where;
    return std::string();
}

std::string RestartEventName(const std::string& name) { return kRestartEventPrefix + name; }

}  // namespace agent
