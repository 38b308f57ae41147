// SSDP datagrams as anyone on the network may send them: the parser never
// reads past the datagram, refuses what is over 2 KB or has no blank line,
// and a search it accepts draws only targets of the device, each with the
// USN that goes with it, and a delay within the cap.  Answers are well
// formed: one head, no line end in a value.
#include <string>

#include "FuzzSupport.h"
#include "tools/agent/upnp/Ssdp.h"

using namespace agent::upnp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const CSsdpIdentity identity = {"uuid:12345678-1234-4321-8765-123456789abc",
                                           "urn:schemas-upnp-org:device:MediaServer:1",
                                           {"urn:schemas-upnp-org:service:ContentDirectory:1",
                                            "urn:schemas-upnp-org:service:ConnectionManager:1"}};
    const std::string text(reinterpret_cast<const char*>(data), size);
    CSsdpMessage message;
    const bool parsed = ParseSsdp(text.data(), text.size(), &message);
    if (!parsed) return 0;
    FUZZ_CHECK(size <= kMaxSsdpBytes, "a datagram over the bound was parsed");
    FUZZ_CHECK(text.find("\r\n\r\n") != std::string::npos, "a head without its end was parsed");
    for (const auto& header : message.headers)
        FUZZ_CHECK(header.second.find_first_of("\r\n") == std::string::npos,
                   "a header value holds a line end");
    int delay = -1;
    const std::vector<CSsdpTarget> answers = SearchAnswers(message, identity, &delay);
    if (answers.empty()) return 0;
    FUZZ_CHECK(delay >= 0 && delay <= kMaxSearchDelay, "the delay is outside the cap");
    FUZZ_CHECK(answers.size() <= NotifyTargets(identity).size(), "more answers than targets");
    for (const CSsdpTarget& answer : answers) {
        FUZZ_CHECK(answer.usn.compare(0, identity.udn.size(), identity.udn) == 0,
                   "an answer's USN is not the device's");
        const std::string response = SearchResponse(answer, "http://10.0.0.1:1/d.xml", "s", "d");
        FUZZ_CHECK(response.find("\r\n\r\n") == response.size() - 4, "an answer with two heads");
        FUZZ_CHECK(response.size() <= kMaxSsdpBytes, "an answer over the datagram bound");
    }
    return 0;
}
